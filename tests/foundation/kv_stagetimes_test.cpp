#include "foundation/kv_stagetimes.h"

#include <gtest/gtest.h>

namespace {

// Runs until the stage clock has moved on by `ns`.
void spin(uint64_t ns)
{
    const uint64_t until = kv_stage_times::now_ns() + ns;
    while (kv_stage_times::now_ns() < until) {
    }
}

TEST(KvStageTimes, OffRecordsNothing)
{
    kv_stage_times::set_on(false);
    kv_stage_times::reset();
    {
        KV_StageScope s(KV_Stage::BYTES);
        spin(100000);
    }
    kv_stage_times::add(KV_Stage::QUEUED, 0);
    EXPECT_EQ(kv_stage_times::total_ns(KV_Stage::BYTES), 0u);
    EXPECT_EQ(kv_stage_times::entries(KV_Stage::BYTES), 0u);
}

// A nested stage's time is taken out of the outer one: the stages add up
// to no more than the time that passed, never counting a moment twice.
TEST(KvStageTimes, NestedStagesAddUp)
{
    kv_stage_times::reset();
    kv_stage_times::set_on(true);
    const uint64_t t0 = kv_stage_times::now_ns();
    {
        KV_StageScope outer(KV_Stage::BYTES);
        spin(1000000);
        {
            KV_StageScope inner(KV_Stage::DURABLE);
            spin(2000000);
        }
    }
    const uint64_t elapsed = kv_stage_times::now_ns() - t0;
    kv_stage_times::set_on(false);
    const uint64_t outer = kv_stage_times::total_ns(KV_Stage::BYTES);
    const uint64_t inner = kv_stage_times::total_ns(KV_Stage::DURABLE);
    EXPECT_GE(outer, 1000000u);
    EXPECT_GE(inner, 2000000u);
    EXPECT_LE(outer + inner, elapsed);
    EXPECT_EQ(kv_stage_times::entries(KV_Stage::BYTES), 1u);
    EXPECT_EQ(kv_stage_times::entries(KV_Stage::DURABLE), 1u);
    kv_stage_times::reset();
    EXPECT_EQ(kv_stage_times::total_ns(KV_Stage::BYTES), 0u);
    EXPECT_STREQ(kv_stage_times::name(KV_Stage::DURABLE), "durable");
}

} // namespace
