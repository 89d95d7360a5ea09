#!/usr/bin/env bash
# The engine side by side with the tools a person already has, on the same
# data in the same run, loopback and tmpfs: each benchmark of bench/ that
# times a peer program times the engine's transfer right after it. One line
# per path:
#   peers PATH: ours S s, peer S s, ratio R, cpu OURS s/GiB (peer P s/GiB)
# for SFTP the share of the bound `openssl speed` gives for its cipher and
# MAC (the default-cipher lines also name the cipher each side used), and, for the local copies, the highest resident size of the process while
# the request ran (KV_PEERS_FILES=100000 gives the memory figure of a
# request over 100,000 files).
# ratio = peer time / ours (above 1 the engine is faster); times are per run
# (the mean of the benchmark's iterations).
# Then, per protocol and direction, how the cost per file grows with the
# folder: the same 4 KiB files copied into (out of) one folder of each size
# of KV_PEERS_GROWTH, one line each:
#   growth PATH: N1 files X us/file, ..., last/first G
# (G at or below 1.3 is a flat cost per file). FTP and SFTP have them twice:
# through a copy request (as the tree benchmarks) and, for SFTP, at the
# protocol layer alone. A small folder is copied in about a second, and one
# such run strays by as much as 40% from the next: each size runs until
# about 10,000 files have gone through it (at most 5 times) and its point is
# the median of those runs, named beside it ("(median of R)").
#
# The big-file downloads also run the way the program fetches them: a copy
# through the engine root from a data source with its default settings,
# into a disk-backed folder (under /var/tmp) and into tmpfs, the peer
# writing to the same kind of folder ("program path disk" and "program path
# tmpfs" lines; there ours and peer are the medians of KV_PEERS_PATH_RUNS
# alternating runs, 5 by default: the engine's five parallel streams now and
# then lose a quarter second to a loopback retransmission timeout, and one
# such run must not be the median). A disk line also gives the floor a
# durable download meets there: the same bytes written and synced once, as
# dd conv=fdatasync does, and that floor's time over ours.
#
# Sizes (environment; the defaults are a short run for CI):
#   KV_PEERS_BIG_MIB   the one big file in MiB (16; 1024 for the full figures)
#   KV_PEERS_FILES     the tree of 4 KiB files (200; 10000 for the full figures)
#   KV_PEERS_FILTER    a regular expression over the path names (all)
#   KV_PEERS_GROWTH    the folder sizes of the growth lines ("200 1000 2000";
#                      "1000 10000 50000" for the full figures; "" for none)
#   KV_PEERS_BIN       the benchmark program (build/release/bench/kv_bench,
#                      built here when missing)
#   KV_JOBS            build jobs (3)
#   KV_PEERS_STAGES    1: after each line of many files, where a file's time
#                      goes, as microseconds per file that all threads
#                      together spent in each stage of the engine's copy:
#   stages PATH: plan P, log L, open O, bytes B, durable D, rename R,
#     check C, step S (work W); queued Q, join J; wall T us/file
#                      (plan: the walker's own time and the listings;
#                      bytes: a copy step's own time, its round trips
#                      included; durable: write-back and folder syncs; step:
#                      copy steps made, started and ended; work: their sum,
#                      over all threads; queued: a file waiting for a thread
#                      to take it, summed over the files waiting at once;
#                      join: the walker waiting for its batch; wall: the
#                      request's time).
#                      The clock costs a relaxed load per stage when off,
#                      two clock reads when on.
# Needs root and the servers of tests/support (vsftpd, sshd, Apache) and the
# peers lftp, curl, sftp and cp; a path whose server or peer is missing
# prints "skipped" with the reason.
set -euo pipefail
cd "$(dirname "$0")/.."

big=${KV_PEERS_BIG_MIB:-16}
files=${KV_PEERS_FILES:-200}
growth=${KV_PEERS_GROWTH-200 1000 2000}
bin=${KV_PEERS_BIN:-build/release/bench/kv_bench}
jobs=${KV_JOBS:-3}
path_runs=${KV_PEERS_PATH_RUNS:-5}

if [ ! -x "$bin" ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=ON \
    -DKV_BUILD_TESTS=OFF -DKV_BUILD_APP=OFF >/dev/null
  cmake --build build/release -j "$jobs" --target kv_bench >/dev/null
fi

# Every data file lives on tmpfs, so that the figures are the programs' own
# (but for the program-path lines' disk-backed destination).
export TMPDIR=/dev/shm
export KV_FTPBENCH_BIG_MIB=$big KV_FTPBENCH_FILES=$files
export KV_BENCH_HTTP_MIB=$big KV_BENCH_SFTP_MB=$big KV_BENCH_BIG_MIB=$big
export KV_BENCH_DAV_FILES=$files KV_BENCH_TREE_FILES=$files
export KV_BENCH_PATH_MIB=$big KV_BENCH_PATH_RUNS=$path_runs
if [ "${KV_PEERS_STAGES:-0}" = 1 ]; then
  export KV_BENCH_STAGES=1
fi

out=$(mktemp -d /dev/shm/kvpeers.XXXXXX)
trap 'rm -rf "$out"' EXIT

# Benchmark name -> path name, the counter that holds peer time / ours, and
# the CPU counters (ours, the peer's; "-" where the benchmark keeps none).
table="
BM_FtpGet/streams:1/iterations:2/manual_time|FTP download ${big} MiB vs lftp|x_lftp|cpu_s_GiB|lftp_cpu_GiB
BM_FtpGet/streams:4/iterations:2/manual_time|FTP download ${big} MiB 4 fragments vs lftp pget -n 4|x_lftp|cpu_s_GiB|lftp_cpu_GiB
BM_FtpPut/iterations:2/manual_time|FTP upload ${big} MiB vs lftp|x_lftp|cpu_s_GiB|lftp_cpu_GiB
BM_FtpGetTls/iterations:2/manual_time|FTPS download ${big} MiB vs lftp|x_lftp|cpu_s_GiB|lftp_cpu_GiB
BM_FtpPutTls/iterations:2/manual_time|FTPS upload ${big} MiB vs lftp|x_lftp|cpu_s_GiB|lftp_cpu_GiB
BM_FtpTreeGet/iterations:1/manual_time|FTP download ${files} x 4 KiB 4 connections vs lftp mirror|x_lftp|-|-
BM_FtpTreePut/iterations:1/manual_time|FTP upload ${files} x 4 KiB 4 connections vs lftp mirror -R|x_lftp|-|-
BM_HttpGet/iterations:3/manual_time|HTTP GET ${big} MiB vs curl|x_curl|cpu_s_gib|curl_cpu_s_gib
BM_HttpPut/chunked:0/iterations:3/manual_time|HTTP PUT ${big} MiB vs curl|x_curl|cpu_s_gib|curl_cpu_s_gib
BM_DavDownFiles/iterations:1/manual_time|WebDAV download ${files} x 4 KiB 1 connection vs curl -K|x_curl|-|-
BM_DavUpFiles/iterations:1/manual_time|WebDAV upload ${files} x 4 KiB 1 connection vs curl -K|x_curl|-|-
BM_DavDownFilesPar/iterations:1/manual_time|WebDAV download ${files} x 4 KiB default connections vs curl --parallel -K|x_curl|-|-
BM_DavUpFilesPar/iterations:1/manual_time|WebDAV upload ${files} x 4 KiB default connections vs curl --parallel -K|x_curl|-|-
BM_SftpBigFile/0/iterations:1/manual_time|SFTP download ${big} MiB aes128-cbc hmac-sha1 vs sftp|x_sftp|-|-
BM_SftpBigFile/1/iterations:1/manual_time|SFTP upload ${big} MiB aes128-cbc hmac-sha1 vs sftp|x_sftp|-|-
BM_SftpBigFileDefault/0/iterations:1/manual_time|SFTP download ${big} MiB default cipher vs sftp|x_sftp|-|-
BM_SftpBigFileDefault/1/iterations:1/manual_time|SFTP upload ${big} MiB default cipher vs sftp|x_sftp|-|-
BM_CopyRequestTree/workers:1/manual_time|Local ${files} x 4 KiB 1 worker vs cp -r|x_cp|-|-
BM_CopyRequestTree/workers:4/manual_time|Local ${files} x 4 KiB 4 workers vs cp -r|x_cp|-|-
BM_CopyRequestBigFile/workers:1/manual_time|Local ${big} MiB vs cp|x_cp|-|-
BM_ProgramPathGet/proto:0/disk:1/iterations:${path_runs}/manual_time|FTP download ${big} MiB program path disk vs lftp|x_peer|-|-
BM_ProgramPathGet/proto:0/disk:0/iterations:${path_runs}/manual_time|FTP download ${big} MiB program path tmpfs vs lftp|x_peer|-|-
BM_ProgramPathGet/proto:1/disk:1/iterations:${path_runs}/manual_time|HTTP GET ${big} MiB program path disk vs curl|x_peer|-|-
BM_ProgramPathGet/proto:1/disk:0/iterations:${path_runs}/manual_time|HTTP GET ${big} MiB program path tmpfs vs curl|x_peer|-|-
BM_ProgramPathGet/proto:2/disk:1/iterations:${path_runs}/manual_time|SFTP download ${big} MiB program path disk vs sftp|x_peer|-|-
BM_ProgramPathGet/proto:2/disk:0/iterations:${path_runs}/manual_time|SFTP download ${big} MiB program path tmpfs vs sftp|x_peer|-|-
"
filter='^BM_(Ftp(Get|Put|GetTls|PutTls|TreeGet|TreePut)|HttpGet|HttpPut/chunked:0|Dav(Down|Up)Files|SftpBigFile|CopyRequest(Tree|BigFile/workers:1)|ProgramPathGet)'

"$bin" --benchmark_filter="$filter" --benchmark_out="$out/run.json" \
  --benchmark_out_format=json >"$out/run.txt" 2>&1 || {
  cat "$out/run.txt" >&2
  exit 1
}

TABLE=$table PEERS_FILTER=${KV_PEERS_FILTER:-} python3 - "$out/run.json" <<'EOF'
import json, os, re, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
want = os.environ["PEERS_FILTER"]
for row in os.environ["TABLE"].strip().splitlines():
    name, path, ratio_key, cpu_key, peer_cpu_key = row.split("|")
    if want and not re.search(want, path):
        continue
    b = runs.get(name)
    if b is None:
        print(f"peers {path}: not run")
        continue
    if b.get("error_occurred"):
        print(f"peers {path}: skipped ({b.get('error_message', '')})")
        continue
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
    ours = b.get("ours_median_s", b["real_time"] * scale)
    ratio = b.get(ratio_key, 0.0)
    line = f"peers {path}: ours {ours:.3f} s, peer {ours * ratio:.3f} s, ratio {ratio:.2f}"
    if cpu_key != "-" and cpu_key in b:
        line += f", cpu {b[cpu_key]:.2f} s/GiB"
        if peer_cpu_key in b:
            line += f" (peer {b[peer_cpu_key]:.2f} s/GiB)"
    if b.get("label", "").find(" engine ") >= 0:
        line += f" ({b['label'].split(' ', 1)[1]})"
    if "vs_openssl" in b:
        line += (f", {b['vs_openssl']:.2f} of the openssl speed bound"
                 f" ({b.get('openssl_MBps', 0):.0f} MB/s)")
    if "ours_min_s" in b:
        line += f" (ours {b['ours_min_s']:.3f}-{b['ours_max_s']:.3f} s over the runs)"
    if "floor_median_s" in b:
        line += (f", disk floor {b['floor_median_s']:.3f} s (the bytes written and"
                 f" synced once), floor/ours {b.get('x_floor', 0):.2f}")
    if "peak_rss_mb" in b:
        line += f", peak {b['peak_rss_mb']:.0f} MB resident"
    print(line)
    work = ["plan", "log", "open", "bytes", "durable", "rename", "check", "step"]
    waits = ["queued", "join"]
    if " x 4 KiB" in path and all(f"us_{s}" in b for s in work + waits):
        cells = ", ".join(f"{s} {b['us_' + s]:.1f}" for s in work)
        total = sum(b["us_" + s] for s in work)
        waited = ", ".join(f"{s} {b['us_' + s]:.1f}" for s in waits)
        print(f"stages {path}: {cells} (work {total:.1f}); {waited}; wall {b['us_wall']:.1f} us/file")
EOF

# The growth lines: the folder benchmarks at each size, as many runs as
# bring about 10,000 files through it (1 to 5).
growth_table="
BM_DavUpFiles/iterations:1/manual_time|WebDAV upload 4 KiB files 1 connection
BM_DavDownFiles/iterations:1/manual_time|WebDAV download 4 KiB files 1 connection
BM_FtpFlatPut/iterations:1/manual_time|FTP upload 4 KiB files 4 connections
BM_FtpFlatGet/iterations:1/manual_time|FTP download 4 KiB files 4 connections
BM_SftpFlatFiles/1/iterations:1/manual_time|SFTP upload 4 KiB files 1 connection
BM_SftpFlatFiles/0/iterations:1/manual_time|SFTP download 4 KiB files 1 connection
BM_SftpManyFiles/1/iterations:1/manual_time|SFTP upload 4 KiB files 1 connection, protocol layer only
BM_SftpManyFiles/0/iterations:1/manual_time|SFTP download 4 KiB files 1 connection, protocol layer only
"
if [ -n "$growth" ]; then
  for n in $growth; do
    reps=$(( (10000 + n - 1) / n ))
    [ "$reps" -gt 5 ] && reps=5
    for k in $(seq "$reps"); do
      # The FTP benchmark's big file and tree are not used here: kept small.
      KV_BENCH_DAV_FILES=$n KV_BENCH_SFTP_FILES=$n KV_FTPBENCH_FLAT_FILES=$n \
        KV_FTPBENCH_BIG_MIB=1 KV_FTPBENCH_FILES=0 "$bin" \
        --benchmark_filter='^BM_(Dav(Up|Down)Files|FtpFlat(Put|Get)|Sftp(Many|Flat)Files)' \
        --benchmark_out="$out/growth_${n}_$k.json" --benchmark_out_format=json \
        >"$out/growth_${n}_$k.txt" 2>&1 || {
        cat "$out/growth_${n}_$k.txt" >&2
        exit 1
      }
    done
  done
  TABLE=$growth_table SIZES=$growth PEERS_FILTER=${KV_PEERS_FILTER:-} python3 - "$out" <<'EOF'
import glob, json, os, re, statistics, sys
sizes = [int(n) for n in os.environ["SIZES"].split()]
# Per size, each benchmark's runs (one JSON file per run).
runs = {}
for n in sizes:
    per_name = {}
    for f in sorted(glob.glob(f"{sys.argv[1]}/growth_{n}_*.json")):
        for b in json.load(open(f))["benchmarks"]:
            per_name.setdefault(b["name"], []).append(b)
    runs[n] = per_name
want = os.environ["PEERS_FILTER"]
for row in os.environ["TABLE"].strip().splitlines():
    name, path = row.split("|")
    if want and not re.search(want, path):
        continue
    per = []
    for n in sizes:
        bs = runs[n].get(name)
        bad = next((b for b in bs or [] if b.get("error_occurred")), None)
        if not bs or bad is not None:
            why = "not run" if not bs else bad.get("error_message", "")
            print(f"growth {path}: skipped at {n} files ({why})")
            break
        us = []
        for b in bs:
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
            us.append(b["real_time"] * scale / n * 1e6)
        per.append((n, statistics.median(us), len(us)))
    else:
        cells = ", ".join(f"{n} files {us:.0f} us/file" + (f" (median of {k})" if k > 1 else "")
                          for n, us, k in per)
        print(f"growth {path}: {cells}, last/first {per[-1][1] / per[0][1]:.2f}")
EOF
fi
