/*
 * Tests the sample-file machinery. ScrambleText and UnscrambleText shift each byte by a cycling
 * key character, wrapping at 255. BuildSampleList stores the scrambled, '|'-joined paths of the
 * Samples folder under the "Snapshot" setting. LoadSampleFiles unscrambles that record and appends
 * the listed files to a path list. The fixture gives each test its own application folder under
 * the temporary folder, with in-memory settings, scripted prompts and a recording report sink, so
 * loading runs without a window. The last test opens every shipped sample through the workbook
 * reader and counts its words.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error_report.h"
#include "engine/provider_check.h"
#include "engine/workbook_words.h"
#include "filelist/file_list.h"
#include "filelist/samples.h"
#include "workbook/spreadsheet_application.h"

namespace lexitally::filelist {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// ---------------------------------------------------------------------------------------
// Scrambling

std::string AllBytesFrom1To255() {
  std::string text;
  // The loop starts at 1 because byte 0 does not survive a round trip: it comes back as 255, as
  // ByteZeroComesBackAs255 shows.
  for (int c = 1; c <= 255; ++c)
    text.push_back(static_cast<char>(c));
  return text;
}

// Lengths always match and any non-empty text changes. The last two cases cover every byte value
// but 0, and the empty text, where only the length and round trip can be checked.
TEST(ScrambleText, RoundTripGivesTheTextBack) {
  const std::string cases[] = {
      "/opt/lexitally/bin/Samples/Survey Answers.xlsx",
      "/opt/lexitally/bin/Samples/a.xlsx|/opt/lexitally/bin/Samples/b.ods",
      "/home/zoë/Données/Übersicht – 2024.xlsx",  // bytes from 128 to 255
      AllBytesFrom1To255(),
      "",
  };
  for (const std::string& text : cases) {
    const std::string scrambled = ScrambleText(text, kSnapshotKey);
    EXPECT_EQ(scrambled.size(), text.size());
    if (!text.empty()) {
      EXPECT_NE(scrambled, text);
    }
    EXPECT_EQ(UnscrambleText(scrambled, kSnapshotKey), text) << text;
  }
}

TEST(ScrambleText, KnownValuesComputedByHand) {
  // Key "quarvine": q=113 u=117 a=97 r=114 v=118 i=105 n=110 e=101.
  //   'z'  122 + 113 = 235
  //   0xFF 255 + 117 = 372 - 255 = 117 ('u')
  //   0x9F 159 +  97 = 256 - 255 = 1     (a wrap by 256 would give 0)
  //   '|'  124 + 114 = 238
  EXPECT_EQ(ScrambleText("z\xFF\x9F|", kSnapshotKey), "\xEBu\x01\xEE");
  EXPECT_EQ(UnscrambleText("\xEBu\x01\xEE", kSnapshotKey), "z\xFF\x9F|");
}

TEST(ScrambleText, ByteZeroComesBackAs255) {
  // Byte 0 and byte 255 scramble alike because they are equal modulo 255 (0 + 113 = 113, 255 + 113
  // - 255 = 113). Unscrambling therefore cannot tell them apart and yields 255.
  const std::string text("a\0b", 3);
  EXPECT_EQ(UnscrambleText(ScrambleText(text, kSnapshotKey), kSnapshotKey),
            "a\xFF"
            "b");
}

TEST(ScrambleText, KeyPositionCyclesIndependentlyOfTheText) {
  // Nine equal characters: the ninth uses the key's first character again, the eighth its
  // last.
  const std::string scrambled = ScrambleText("aaaaaaaaa", kSnapshotKey);
  ASSERT_EQ(scrambled.size(), 9u);
  EXPECT_EQ(scrambled[8], scrambled[0]);
  // With 'a' (97), the sums 97 + 113 = 210 and 97 + 101 = 198 stay below 255, so no wrap happens
  // and the raw sums can be compared.
  EXPECT_EQ(static_cast<unsigned char>(scrambled[0]), 'a' + 'q');
  EXPECT_EQ(static_cast<unsigned char>(scrambled[7]), 'a' + 'e');
}

TEST(ScrambleText, AsksOncePerCharacterAndStopsWhenTold) {
  struct Counting : core::ProgressSink {
    // The count starts at 1, so with stopAt 0 keepGoing never returns false; with stopAt n it
    // returns false on the n-th call overall.
    bool keepGoing() override { return ++calls != stopAt; }
    int calls = 0;
    int stopAt = 0;
  } progress;
  const std::string scrambled = ScrambleText("Samples", kSnapshotKey, &progress);
  EXPECT_EQ(progress.calls, 7);
  UnscrambleText(scrambled, kSnapshotKey, &progress);
  EXPECT_EQ(progress.calls, 14);
  // Fourteen calls are already counted, so the third run passes calls 15 and 16 and is told to
  // stop on call 17, its third character, by a RunStopped throw.
  progress.stopAt = 17;
  EXPECT_THROW(ScrambleText("Samples", kSnapshotKey, &progress), core::RunStopped);
  EXPECT_EQ(progress.calls, 17);
}

// 32767 characters is the longest length accepted; one more makes either direction throw
// length_error.
TEST(ScrambleText, TextsOver32767CharactersFail) {
  const std::string longest(32767, 'x');
  EXPECT_EQ(UnscrambleText(ScrambleText(longest, kSnapshotKey), kSnapshotKey), longest);
  const std::string tooLong(32768, 'x');
  EXPECT_THROW(ScrambleText(tooLong, kSnapshotKey), std::length_error);
  EXPECT_THROW(UnscrambleText(tooLong, kSnapshotKey), std::length_error);
}

// ---------------------------------------------------------------------------------------
// Building and loading the sample list

class MemorySettings : public core::SettingsStore {
 public:
  // A key never set gives nullopt, which is how a test leaves LoadSampleFiles with no record at
  // all.
  std::optional<std::string> value(const std::string& key) const override {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void setValue(const std::string& key, const std::string& value) override { values[key] = value; }
  std::map<std::string, std::string> values;
};

class ScriptedPrompts : public SamplePrompts {
 public:
  // Every question is recorded and answered with the current value of answer, so a test can switch
  // the reply between loads.
  bool askYesNo(const std::string& text) override {
    questions.push_back(text);
    return answer;
  }
  void openFolder(const std::string& path) override { opened.push_back(path); }

  bool answer = false;
  Paths questions;
  Paths opened;
};

class RecordingSink : public core::ReportSink {
 public:
  void report(const core::ErrorReport& report) override { reports.push_back(report); }
  std::vector<core::ErrorReport> reports;
};

// A real application folder below the temporary folder, with its Samples sub-folder.
class SampleListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel processes and separate tests out of each
    // other's folders. remove_all clears anything left by an earlier run before the Samples folder
    // is made.
    app_ = (fs::temp_directory_path() /
            ("lexitally-samples-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    fs::remove_all(app_);
    fs::create_directories(app_ + "/Samples");
  }
  void TearDown() override { fs::remove_all(app_); }

  std::string sample(const std::string& name) {
    const std::string path = app_ + "/Samples/" + name;
    // Only the file's existence matters to the list, so any small content will do.
    std::ofstream(path) << "Word,Count\n";
    return path;
  }
  std::string plainSnapshot() const {
    // at throws if no "Snapshot" value was stored, which fails the test instead of comparing
    // against an empty text.
    return UnscrambleText(settings_.values.at("Snapshot"), kSnapshotKey);
  }
  void load(Paths& list) {
    // Progress is null, so a load cannot be stopped; reports go to sink_ so tests can check what
    // was reported.
    LoadSampleFiles(list, app_, settings_, prompts_, {.progress = nullptr, .reports = &sink_});
  }

  std::string app_;
  MemorySettings settings_;
  ScriptedPrompts prompts_;
  RecordingSink sink_;
};

TEST_F(SampleListTest, BuildRecordsEveryFileInListingOrder) {
  const std::string b = sample("b reviews.ods");
  const std::string a = sample("A survey.xlsx");
  const std::string hidden = sample(".notes.csv");
  fs::create_directory(app_ + "/Samples/Sub folder");  // folders are not samples

  BuildSampleList(app_, settings_);

  // Hidden files count as samples, the sub-folder does not, and full paths are joined by '|' with
  // none at either end.
  EXPECT_EQ(plainSnapshot(), hidden + "|" + a + "|" + b);
}

TEST_F(SampleListTest, OneSampleGivesNoSeparator) {
  const std::string only = sample("Survey Answers.xlsx");
  BuildSampleList(app_, settings_);
  EXPECT_EQ(plainSnapshot(), only);
}

TEST_F(SampleListTest, MissingOrEmptySamplesFolderStoresTheEmptyText) {
  BuildSampleList(app_, settings_);
  // An empty Samples folder and a missing one both still write the setting, holding the empty
  // text.
  EXPECT_EQ(settings_.values.at("Snapshot"), "");

  fs::remove_all(app_ + "/Samples");
  settings_.values.clear();
  BuildSampleList(app_, settings_);
  EXPECT_EQ(settings_.values.at("Snapshot"), "");
}

TEST_F(SampleListTest, LoadingTwiceAddsOnceAndAsksTwice) {
  const std::string a = sample("a.xlsx");
  const std::string b = sample("b.xls");
  BuildSampleList(app_, settings_);

  Paths list = {"/elsewhere/mine.xlsx"};
  load(list);
  load(list);

  // The second load finds a and b already listed and adds nothing. Earlier entries stay in front,
  // and the question is still asked on every load.
  EXPECT_EQ(list, (Paths{"/elsewhere/mine.xlsx", a, b}));
  EXPECT_EQ(prompts_.questions, Paths(2, std::string(kOpenSamplesQuestion)));
  EXPECT_TRUE(sink_.reports.empty());
}

TEST_F(SampleListTest, DeletedSampleIsSkippedSilently) {
  const std::string a = sample("a.xlsx");
  const std::string b = sample("b.xls");
  BuildSampleList(app_, settings_);
  // Removing a after the record is built leaves a stale path, which loading drops without any
  // report.
  fs::remove(a);

  Paths list;
  load(list);

  EXPECT_EQ(list, Paths{b});
  EXPECT_EQ(prompts_.questions.size(), 1u);
  EXPECT_TRUE(sink_.reports.empty());
}

TEST_F(SampleListTest, PathListedByHandIsNotAddedAgainButOtherLetterCaseIs) {
  const std::string a = sample("a.xlsx");
  const std::string b = sample("b.xls");
  BuildSampleList(app_, settings_);
  const std::string bUpper = app_ + "/SAMPLES/B.XLS";

  Paths list = {a, bUpper};
  load(list);

  // Paths are compared as exact strings, so the upper-case spelling does not match b and b is
  // appended.
  EXPECT_EQ(list, (Paths{a, bUpper, b}));
}

TEST_F(SampleListTest, YesOpensTheSamplesFolderAndNoDoesNot) {
  sample("a.xlsx");
  BuildSampleList(app_, settings_);
  Paths list;

  prompts_.answer = false;
  load(list);
  EXPECT_TRUE(prompts_.opened.empty());

  prompts_.answer = true;
  load(list);
  // The path handed to openFolder ends in a slash.
  EXPECT_EQ(prompts_.opened, Paths{app_ + "/Samples/"});
}

TEST_F(SampleListTest, AbsentRecordAddsNothingButStillAsks) {
  sample("a.xlsx");
  Paths list;
  prompts_.answer = true;
  load(list);

  EXPECT_TRUE(list.empty());
  EXPECT_EQ(prompts_.questions.size(), 1u);
  EXPECT_EQ(prompts_.opened.size(), 1u);
}

TEST_F(SampleListTest, DamagedRecordIsReportedAndTheQuestionStillComes) {
  // 40000 characters exceeds the 32767 limit, so unscrambling throws. The failure is reported with
  // the unscramble step and the load goes on to ask its question.
  settings_.values["Snapshot"] = std::string(40000, 'x');
  Paths list;
  load(list);

  EXPECT_TRUE(list.empty());
  ASSERT_EQ(sink_.reports.size(), 1u);
  EXPECT_EQ(sink_.reports[0].procedure, "Form1.PushButton4_Click");
  EXPECT_EQ(sink_.reports[0].step, kStepUnscramble);
  EXPECT_EQ(prompts_.questions.size(), 1u);
}

TEST(PathExists, TrueWhenTheLastModifiedTimeCanBeRead) {
  const std::string folder = fs::temp_directory_path().string();
  EXPECT_TRUE(PathExists(folder));
  EXPECT_TRUE(PathExists(LEXITALLY_SAMPLES_DIR "/Survey Answers.xlsx"));
  EXPECT_FALSE(PathExists(folder + "/lexitally-no-such-file-" + std::to_string(::getpid())));
  EXPECT_FALSE(PathExists(""));
  // Giving the length 7 keeps the NUL and the "/x" after it inside the string; a plain literal
  // would stop at the NUL.
  EXPECT_FALSE(PathExists(std::string("/tmp\0/x", 7)));
}

// ---------------------------------------------------------------------------------------
// The shipped samples

TEST(ShippedSamples, EveryOneReadsWithoutErrorAndYieldsWords) {
  const auto provider = workbook::makeFileReaderProvider();
  std::set<std::string> extensions;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(LEXITALLY_SAMPLES_DIR)) {
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    ++files;
    extensions.insert(entry.path().extension().string());
    // A fresh WorkbookWords for each file makes the 30-word minimum apply per file.
    engine::WorkbookWords words(engine::Separators::SpaceAndCarriageReturn, true);
    // A throw from opening, extracting, finish or Quit fails the assertion and ends the test.
    ASSERT_NO_THROW({
      auto application = workbook::OpenWorkbook(*provider, path);
      workbook::ExtractData(workbook::SelectWorkbook(*application), words);
      words.finish();
      application->Quit();
    });
    EXPECT_GE(words.tally.size(), 30u);
  }
  EXPECT_GE(files, 5);
  // A set holds each extension once, so this checks that all four extensions appear among the
  // files.
  for (const char* extension : {".xlsx", ".xls", ".ods", ".csv"})
    EXPECT_EQ(extensions.count(extension), 1u) << extension;
}

}  // namespace
}  // namespace lexitally::filelist
