// The chunked body decoder alone, without a socket: a body of 256 KiB to
// 4 MiB framed in chunks of 1 byte (the worst a server can choose: five
// bytes of framing per byte of data) and in one chunk, fed in pieces of the
// session's receive block as the session hands them on. The time per byte
// must not grow with the size (the complexity line reads O(N)); the one
// chunk is the bound the framing is measured against.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "http/kv_httpacttrans.h"
#include "http/kv_httpman.h"
#include "net/kv_session.h"

namespace {

class CountSink : public KV_HttpActTrans
{
public:
    bool store_in(const unsigned char*, uint32_t n, KV_HTTP_SESS_IN&) override
    {
        got += n;
        return true;
    }
    size_t got = 0;
};

std::string frame(size_t size, size_t chunk)
{
    std::string wire;
    wire.reserve(size + size / chunk * 8 + 16);
    for (size_t at = 0; at < size; at += chunk) {
        const size_t n = std::min(chunk, size - at);
        char head[24];
        std::snprintf(head, sizeof head, "%zx\r\n", n);
        wire += head;
        wire.append(n, 'x');
        wire += "\r\n";
    }
    wire += "0\r\n\r\n";
    return wire;
}

void BM_HttpChunkedDecode(benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(0));
    const auto chunk = static_cast<size_t>(state.range(1));
    const std::string wire = frame(size, chunk);
    const auto* bytes = reinterpret_cast<const unsigned char*>(wire.data());
    for (auto _ : state) {
        KV_HttpMan man;
        CountSink act;
        man.exec_impl(&act); // binds the action to the manager; nothing runs
        man.set_trans_enc(KV_HTTP_TENC_CHUNKED);
        act.init();
        KV_Stream in;
        KV_HTTP_SESS_IN st = KV_HTTP_SESS_IN_NONE;
        for (size_t at = 0; at < wire.size() && st == KV_HTTP_SESS_IN_NONE;) {
            const size_t n = std::min<size_t>(KV_Session::NET_BLOCK, wire.size() - at);
            in.append(bytes + at, static_cast<uint32_t>(n));
            at += n;
            if (!act.process_in(in, st))
                state.SkipWithError("the decoder refused the body");
        }
        if (act.got != size || st != KV_HTTP_SESS_IN_COMPLETE)
            state.SkipWithError("the body did not come whole");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.SetComplexityN(static_cast<int64_t>(size));
}

} // namespace

BENCHMARK(BM_HttpChunkedDecode)
    ->ArgNames({"bytes", "chunk"})
    ->ArgsProduct({{256 << 10, 1 << 20, 4 << 20}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_HttpChunkedDecode)
    ->ArgNames({"bytes", "chunk"})
    ->Args({4 << 20, 4 << 20})
    ->Unit(benchmark::kMillisecond);
