# Part of "cmake --install" (see app/CMakeLists.txt): writes the files that
# name the installed program and installs them, which puts them into the
# install manifest that scripts/uninstall.sh reads.
#   kv_bindir, kv_datadir  the install folders, relative to the prefix or
#                          absolute
#   kv_pkgdatadir          the program's data folder, relative to the prefix
#   kv_user                the user the program is installed for
#   kv_gen                 a folder of the build to write them in first
foreach(kv_var kv_bindir kv_datadir kv_pkgdatadir)
  if(IS_ABSOLUTE "${${kv_var}}")
    set(${kv_var}_full "${${kv_var}}")
  else()
    set(${kv_var}_full "${CMAKE_INSTALL_PREFIX}/${${kv_var}}")
  endif()
endforeach()
set(kv_exe "${kv_bindir_full}/kivrel")
# One argument of an Exec line of a desktop entry.
set(kv_exec "\"${kv_exe}\"")

# The machine-wide settings in the program's data folder, where the program
# looks for them from its own folder.
file(WRITE "${kv_gen}/kivrel.conf"
     "[Init]\nMainExe=\"${kv_exe}\"\nData=\"${kv_pkgdatadir_full}/data\"\nUserInst=\"${kv_user}\"\n")
file(INSTALL DESTINATION "${kv_pkgdatadir_full}" TYPE FILE FILES "${kv_gen}/kivrel.conf")

# The menu entry.
file(READ "${kv_gen}/kivrel.desktop.in" kv_desktop)
file(WRITE "${kv_gen}/kivrel.desktop" "${kv_desktop}Exec=${kv_exec}\n")
file(INSTALL DESTINATION "${kv_datadir_full}/applications" TYPE FILE
     FILES "${kv_gen}/kivrel.desktop")

# "Paste from Kivrel here" on a folder of the desktop's file managers: each
# hands the folder to the running program, which copies there the files on
# its clipboard. Dolphin and Konqueror read service menus (executable, as
# KDE asks of a user's own), Nemo its actions, Nautilus its scripts (run in
# the folder shown, with the selected names as arguments).
file(WRITE "${kv_gen}/kivrel-paste.desktop" "[Desktop Entry]
Type=Service
X-KDE-ServiceTypes=KonqPopupMenu/Plugin
MimeType=inode/directory;
Actions=pasteFromKivrel;

[Desktop Action pasteFromKivrel]
Name=Paste from Kivrel here
Icon=kivrel
Exec=${kv_exec} WEXPL_DROP %f CL CP
")
file(INSTALL DESTINATION "${kv_datadir_full}/kio/servicemenus" TYPE PROGRAM
     FILES "${kv_gen}/kivrel-paste.desktop")
file(WRITE "${kv_gen}/kivrel-paste.nemo_action" "[Nemo Action]
Name=Paste from Kivrel here
Comment=Copy the files Kivrel copied into this folder
Exec=${kv_exec} WEXPL_DROP %F CL CP
Icon-Name=kivrel
Selection=s
Extensions=dir;
")
file(INSTALL DESTINATION "${kv_datadir_full}/nemo/actions" TYPE FILE
     FILES "${kv_gen}/kivrel-paste.nemo_action")
file(WRITE "${kv_gen}/Paste from Kivrel here" "#!/bin/sh
# The selected folder, else the folder shown.
target=\"$PWD\"
if [ $# -ge 1 ] && [ -d \"$1\" ]; then
  case \"$1\" in
    /*) target=\"$1\" ;;
    *) target=\"$PWD/$1\" ;;
  esac
fi
exec ${kv_exec} WEXPL_DROP \"$target\" CL CP
")
file(INSTALL DESTINATION "${kv_datadir_full}/nautilus/scripts" TYPE PROGRAM
     FILES "${kv_gen}/Paste from Kivrel here")
