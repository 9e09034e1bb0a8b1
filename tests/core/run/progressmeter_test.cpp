// ProgressMeter: the step and its part (never whole before the check is
// over), the counts with French plurals, the speed and time left only after
// the first seconds of a step.
#include "core/run/progressmeter.h"

#include <gtest/gtest.h>

namespace zelvane {
namespace {

ZipProgress At(ZipProgress::Phase phase, std::uint64_t files, std::uint64_t filesTotal, std::uint64_t bytes,
               std::uint64_t bytesTotal) {
  ZipProgress p;
  p.phase = phase;
  p.files = files;
  p.filesTotal = filesTotal;
  p.bytes = bytes;
  p.bytesTotal = bytesTotal;
  return p;
}

constexpr auto kWriting = ZipProgress::Phase::kWriting;
constexpr auto kChecking = ZipProgress::Phase::kChecking;
constexpr std::uint64_t kMo = 1024 * 1024;

TEST(ProgressMeter, StepPartAndCounts) {
  const struct {
    const char* what;
    ZipProgress progress;
    std::string step;
    double part;
    std::string counts;
  } cases[] = {
      {"writing begins", At(kWriting, 0, 10, 0, 50 * kMo), "Compression", 0.0, "0 / 10 fichiers, 0,0 / 50,0 Mo"},
      {"by bytes, not files", At(kWriting, 9, 10, 5 * kMo, 50 * kMo), "Compression", 0.1,
       "9 / 10 fichiers, 5,0 / 50,0 Mo"},
      {"everything read: the check still follows", At(kWriting, 10, 10, 50 * kMo, 50 * kMo), "Compression", 0.99,
       "10 / 10 fichiers, 50,0 / 50,0 Mo"},
      {"a file that grew while read", At(kWriting, 1, 1, 70 * kMo, 50 * kMo), "Compression", 0.99,
       "1 / 1 fichier, 70,0 / 50,0 Mo"},
      {"empty files only: by files", At(kWriting, 1, 4, 0, 0), "Compression", 0.25, "1 / 4 fichiers, 0,0 / 0,0 Mo"},
      {"checking", At(kChecking, 3, 10, 20 * kMo, 40 * kMo), "Vérification", 0.5, "3 / 10 fichiers, 20,0 / 40,0 Mo"},
      {"check nearly over", At(kChecking, 9, 10, 40 * kMo, 40 * kMo), "Vérification", 0.99,
       "9 / 10 fichiers, 40,0 / 40,0 Mo"},
      {"check over", At(kChecking, 10, 10, 40 * kMo, 40 * kMo), "Vérification", 1.0,
       "10 / 10 fichiers, 40,0 / 40,0 Mo"},
  };
  for (const auto& c : cases) {
    ProgressMeter meter;
    meter.Update(c.progress, 1.0);
    EXPECT_EQ(meter.Step(), c.step) << c.what;
    EXPECT_DOUBLE_EQ(meter.Part(), c.part) << c.what;
    EXPECT_EQ(meter.Counts(), c.counts) << c.what;
  }
}

// The speed of the last seconds, the time left at that speed; nothing in a
// step's first seconds, which start again with the check.
TEST(ProgressMeter, SpeedAndTimeLeftAfterTheFirstSeconds) {
  ProgressMeter meter;
  meter.Update(At(kWriting, 0, 2, 0, 100 * kMo), 10.0);
  meter.Update(At(kWriting, 0, 2, 8 * kMo, 100 * kMo), 12.0);
  EXPECT_EQ(meter.Rate(), "");  // two seconds in
  meter.Update(At(kWriting, 1, 2, 16 * kMo, 100 * kMo), 14.0);
  EXPECT_EQ(meter.Rate(), "4,0 Mo/s, reste 21 s");
  for (int second = 15; second <= 30; ++second)
    meter.Update(At(kWriting, 1, 2, 16 * kMo + static_cast<std::uint64_t>(second - 14) * kMo, 100 * kMo), second);
  EXPECT_EQ(meter.Rate(), "1,0 Mo/s, reste 1 min 8 s");  // the speed of the last seconds
  meter.Update(At(kWriting, 1, 2, 32 * kMo, 100 * kMo), 40.0);
  meter.Update(At(kWriting, 1, 2, 32 * kMo, 100 * kMo), 46.0);
  EXPECT_EQ(meter.Rate(), "");  // nothing moved lately
  meter.Update(At(kChecking, 0, 2, 0, 60 * kMo), 50.0);
  meter.Update(At(kChecking, 1, 2, 30 * kMo, 60 * kMo), 52.0);
  EXPECT_EQ(meter.Rate(), "");
  meter.Update(At(kChecking, 1, 2, 45 * kMo, 60 * kMo), 53.0);
  EXPECT_EQ(meter.Rate(), "15,0 Mo/s, reste 1 s");
}

TEST(ProgressMeter, FrenchPlurals) {
  EXPECT_EQ(FilesText(0), "aucun fichier");
  EXPECT_EQ(FilesText(1), "1 fichier");
  EXPECT_EQ(FilesText(2), "2 fichiers");
  EXPECT_EQ(FilesText(1010), "1\u00a0010 fichiers");  // thousands apart, by a space that does not break
  EXPECT_EQ(MegabytesText(5452595200ull), "5200,0");
}

}  // namespace
}  // namespace zelvane
