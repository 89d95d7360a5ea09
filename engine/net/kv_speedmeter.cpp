#include "net/kv_speedmeter.h"

#include <algorithm>
#include <chrono>

std::atomic<KV_MeterClock> KV_SpeedMeter::clock_{nullptr};

namespace {

int64_t clock_ms(KV_MeterClock clock)
{
    if (clock)
        return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

KV_SpeedMeter::KV_SpeedMeter()
{
    reset();
}

void KV_SpeedMeter::set_impl_clock(KV_MeterClock clock)
{
    clock_.store(clock);
}

int64_t KV_SpeedMeter::now() const
{
    const int64_t d = clock_ms(clock_.load(std::memory_order_relaxed)) - base;
    return d < 0 ? 0 : d;
}

void KV_SpeedMeter::reset()
{
    base = clock_ms(clock_.load(std::memory_order_relaxed));
    last_query = 0;
    count = 1;
    samples[0] = {0, 0};
    sum = 0;
    last_bytes = 0;
    pause_end = 0;
    since_pause = 0;
    limit_seen = 0;
}

void KV_SpeedMeter::add(uint64_t n)
{
    const int64_t t = now();
    if (n != 0) {
        // The first bytes after a pause open a fresh account: the time
        // that follows pays for them.
        if (t - quiet_since(t) > PAUSE_MS) {
            pause_end = t;
            since_pause = 0;
        }
        last_bytes = t;
        since_pause += n;
    }
    samples[0].bytes += n;
    sum += n;
    const int64_t age = t - static_cast<int64_t>(samples[0].start);
    if (age <= 1000)
        return;
    if (count == NSAMPLES)
        sum -= samples[NSAMPLES - 1].bytes;
    else
        ++count;
    for (uint32_t i = count - 1; i > 0; --i)
        samples[i] = samples[i - 1];
    samples[0] = {static_cast<uint64_t>(t), 0};
}

int64_t KV_SpeedMeter::span(int64_t t) const
{
    if (count < 1 || count > NSAMPLES)
        return 0;
    return t - static_cast<int64_t>(samples[count - 1].start);
}

double KV_SpeedMeter::rate(uint64_t min_interval_ms)
{
    add(0);
    const int64_t t = now();
    if (min_interval_ms != 0 &&
        t - static_cast<int64_t>(last_query) < static_cast<int64_t>(min_interval_ms))
        return -1.0;
    const double s = static_cast<double>(span(t));
    double r = 0.0;
    if (s > 0.0001)
        r = static_cast<double>(sum) * 1000.0 / s;
    last_query = static_cast<uint64_t>(t);
    return r;
}

namespace {

// limit bytes per second over ms milliseconds, in whole bytes. A limit of
// terabytes per second over a long span overflows 64 bits: clamped before
// the conversion, which would otherwise be undefined.
int64_t bytes_for(double limit, int64_t ms)
{
    const double bytes_ms = limit * static_cast<double>(ms);
    if (!(bytes_ms > 0))
        return 0;
    if (bytes_ms >= 9.2e18)
        return INT64_MAX / 1000;
    return static_cast<int64_t>(bytes_ms) / 1000;
}

} // namespace

int64_t KV_SpeedMeter::paid_at(const Account& a) const
{
    const double paid =
        static_cast<double>(a.start) + static_cast<double>(a.counted) * 1000.0 / limit_seen;
    return paid >= 4e18 ? INT64_MAX / 2 : static_cast<int64_t>(paid);
}

int64_t KV_SpeedMeter::quiet_since(int64_t t) const
{
    if (!(limit_seen > 0))
        return last_bytes;
    const int64_t window = paid_at({t - span(t), sum});
    const int64_t since = paid_at({pause_end, since_pause});
    return std::max({last_bytes, window, since});
}

int64_t KV_SpeedMeter::allowance(double limit)
{
    limit_seen = limit;
    const int64_t t = now();
    // Both the window and the time since the last pause's end must stay
    // within the limit: what the window held before a pause says nothing
    // about what may pass after it, and the bytes that ended a pause may
    // have left the window (they are counted in the sample that spanned
    // it) before they were paid for.
    auto left = [&](int64_t from, uint64_t counted) {
        const uint64_t allowed = static_cast<uint64_t>(bytes_for(limit, t - from));
        return allowed > counted ? static_cast<int64_t>(allowed - counted) : int64_t{0};
    };
    int64_t a = std::min(left(t - span(t), sum), left(pause_end, since_pause));
    if (t - quiet_since(t) > PAUSE_MS)
        a = std::min(a, bytes_for(limit, PAUSE_MS));
    return a;
}
