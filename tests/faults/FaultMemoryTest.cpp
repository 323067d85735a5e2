// Memory stays bounded whatever size of body a service sends: the client gives up at its
// cap instead of holding the body. Measured as the growth of this process's peak
// resident set, so it runs on its own and not under the address sanitizer.
#include "FaultSupport.h"

#include <gtest/gtest.h>

using namespace korvalis;
using namespace korvalis::faults;
using namespace std::chrono_literals;

namespace {

struct HugeBody {
    const char *name;
    bool contentLength;
};

class FaultMemory : public ::testing::TestWithParam<HugeBody> {};

} // namespace

TEST_P(FaultMemory, ABodyFarOverTheCapKeepsThePeakWithinTensOfMegabytes)
{
    constexpr std::size_t kSent = 256u << 20; // 32 times the cap
    FakeService fake;
    const bool withLength = GetParam().contentLength;
    serveAll(fake, [withLength](int, int) {
        FakeResponse r = FakeResponse::ok("");
        r.fillBytes = kSent;
        r.contentLength = withLength;
        return r;
    });
    TestDataFile file;
    StoringWindow window(file);
    window.serviceHosts = hostsAt(fake.host());
    window.limits.totalTimeout = 20s;
    for (int n = 1; n <= 2; ++n)
        window.addSite(QStringLiteral("http://site%1.ru").arg(n));

    // Without a reset the peak so far is the baseline, which only makes the check looser.
    resetPeakRss();
    const long before = peakRssKiB();
    ASSERT_GT(before, 0);
    EXPECT_EQ(collect::runCollection(window), collect::RunOutcome::Completed);
    const long grown = peakRssKiB() - before;
    std::printf("peak resident set grew by %ld KiB for %zu MiB sent\n", grown, kSent >> 20);
    EXPECT_LT(grown, 48 * 1024) << "peak grew by " << grown << " KiB";
    EXPECT_EQ(window.storedFigures(0), kFailureFigures);
    EXPECT_EQ(window.storedFigures(1), kFailureFigures);
}

INSTANTIATE_TEST_SUITE_P(HugeBodies, FaultMemory,
                         ::testing::Values(HugeBody{"WithItsLength", true}, HugeBody{"StreamedUntilClosed", false}),
                         [](const ::testing::TestParamInfo<HugeBody> &info) { return std::string(info.param.name); });
