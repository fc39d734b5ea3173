// The counting loop forms the screen of many passes at once: these tests hold it against the
// plain loop of one pass per line, picture for picture (the engine's counts against the line
// read are in unit_counting_test.cc).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/call_sites.h"
#include "app/line_counting_testing.h"
#include "app/tally_display.h"
#include "services/files/line_reader.h"
#include "services/files/line_reader_testing.h"
#include "services/screen/redirected_output.h"
#include "services/screen/text_screen.h"
#include "tests/unit/counting_outcome.h"
#include "tests/unit/error_trap.h"
#include "tests/unit/measuring_screen_fixture.h"
#include "tests/unit/scratch_directory.h"

namespace paginum {
namespace {

// The row of the two counters and the first page count row, for failure messages.
std::string countRows() {
  std::string rows = "[";
  rows += rowText(6);
  rows += "]\n[";
  rows += rowText(11);
  rows += "]";
  return rows;
}

// Starting values near the interesting steps of the number texts and the counters' limit.
const LineTally startingTallies[] = {
    {0, 0}, {9999990, 9999995}, {10000090, 9999999}, {11999990, 11999980}, {16777200, 16777210},
};

TEST(ShowPasses, EqualsOnePassPerLineAtEveryRefresh) {
  std::mt19937 random(20240611);
  for (const LineTally& start : startingTallies) {
    for (int round = 0; round < 20; ++round) {
      // Some runs have mostly empty lines, some hardly any.
      std::bernoulli_distribution emptyLine(std::uniform_real_distribution<>(0, 1)(random));
      std::vector<std::vector<bool>> batches;
      for (int passes = 0; passes < 400;) {
        const int size = std::uniform_int_distribution<>(1, 40)(random);
        std::vector<bool> batch;
        for (int k = 0; k < size; ++k) batch.push_back(emptyLine(random));
        batches.push_back(batch);
        passes += size;
      }

      std::vector<Picture> expected;
      startMeasuringScreen();
      LineTally tally = start;
      for (const std::vector<bool>& batch : batches) {
        for (const bool empty : batch) {
          countLine(tally, empty);
          showTally(tally);
        }
        expected.push_back(picture());
      }

      startMeasuringScreen();
      tally = start;
      for (std::size_t b = 0; b < batches.size(); ++b) {
        const LineTally before = tally;
        for (const bool empty : batches[b]) countLine(tally, empty);
        showPasses(before, tally, b > 0 || !batches[b][0]);
        ASSERT_TRUE(picture() == expected[b])
            << "start " << start.lines << "/" << start.emptyLines << ", batch " << b << ", tally "
            << tally.lines << "/" << tally.emptyLines << "\n"
            << countRows();
      }
    }
  }
}

}  // namespace
}  // namespace paginum
