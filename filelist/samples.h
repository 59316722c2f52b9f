#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_report.h"
#include "core/progress.h"
#include "core/settings_store.h"

// The sample workbooks that ship in the folder "Samples" beside the executable: the
// scrambled record of their paths kept in the setting "Snapshot", and the command that adds
// them to the file list.
namespace lexitally::filelist {

// The fixed key of the "Snapshot" record. It keeps casual readers of the settings file from
// seeing plain paths; it protects nothing.
constexpr std::string_view kSnapshotKey = "quarvine";

// The setting that holds the scrambled sample list.
constexpr std::string_view kSnapshotSetting = "Snapshot";

// The sub-folder of the application folder that holds the samples.
constexpr std::string_view kSamplesFolderName = "Samples";

// Paths in the sample list are separated by this character; none stands before the first
// or after the last.
constexpr char kSampleSeparator = '|';

// Longest text the scrambling routines accept: its length is a signed 16-bit number.
constexpr std::size_t kMaxScrambleLength = 32767;

// Asked after every "Load Sample/Example Files", whether or not anything was added.
constexpr std::string_view kOpenSamplesQuestion =
    "Would you like this software to open the folder where these sample files are stored "
    "(so that you can view them before working with them)?";

// The procedure named in the error reports of "Load Sample/Example Files".
constexpr std::string_view kLoadSamplesProcedure = "Form1.PushButton4_Click";

// Shifts every byte of `text` (the UTF-8 form, codes 0 to 255) up by the code of the key's
// byte at the current key position, wrapping by 255 (not 256) past 255. The key position
// starts at the key's first byte and cycles through the key independently of the text.
// `progress` (may be null) is asked to keepGoing() once per byte, before the byte is
// handled; core::RunStopped is thrown when it says no. The result is a byte string,
// usually not valid UTF-8.
//
// Throws std::length_error when `text` is longer than kMaxScrambleLength bytes and
// std::invalid_argument when `text` is not empty and `key` is.
std::string ScrambleText(std::string_view text, std::string_view key,
                         core::ProgressSink* progress = nullptr);

// The inverse of ScrambleText: shifts every byte down by the key's byte, adding 255 when
// the result falls below 1. UnscrambleText(ScrambleText(t, k), k) == t for every t whose
// bytes are all from 1 to 255; a byte 0 comes back as 255. Same `progress` and failures
// as ScrambleText.
std::string UnscrambleText(std::string_view text, std::string_view key,
                           core::ProgressSink* progress = nullptr);

// Records the samples present now: the files of applicationFolder + "/Samples" (every
// name, as ListFolderFiles lists them with "*.*"), each as applicationFolder +
// "/Samples/" + name, joined with "|", scrambled with kSnapshotKey and saved as "Snapshot".
// A missing or empty Samples folder stores the empty text, so start-up builds the list
// again next time.
//
// Throws when the folder cannot be listed for an unexpected reason or the list is too long
// to scramble; nothing is stored then. `progress` is passed on to ScrambleText.
void BuildSampleList(const std::string& applicationFolder, core::SettingsStore& settings,
                     core::ProgressSink* progress = nullptr);

// What "Load Sample/Example Files" needs of the window.
class SamplePrompts {
 public:
  virtual ~SamplePrompts() = default;
  // A Yes/No message box without icon, captioned with the application title; true on Yes.
  virtual bool askYesNo(const std::string& text) = 0;
  // Shows `path` (a folder) in the desktop's file manager. The outcome is not used and a
  // failure is not reported.
  virtual void openFolder(const std::string& path) = 0;
};

struct SampleHooks {
  // Passed on to UnscrambleText. May be null.
  core::ProgressSink* progress = nullptr;
  // Receives a report (procedure kLoadSamplesProcedure) for each step that fails; the
  // command goes on with the next step. May be null: the failure is then passed over.
  core::ReportSink* reports = nullptr;
};

// Step numbers of LoadSampleFiles, as its error reports name them.
enum LoadSampleStep : int {
  kStepReadSnapshot = 100,
  kStepUnscramble = 102,
  kStepSplit = 104,
  kStepAddPath = 106,
  kStepAsk = 108,
};

// "Load Sample/Example Files": appends to `fileList`, in recorded order, every path of the
// "Snapshot" record for which PathExists is true and IsListed is false (so pressing twice
// adds nothing the second time; a deleted sample is skipped without a word). Then, in every
// case, asks kOpenSamplesQuestion and on Yes opens applicationFolder + "/Samples/".
// An absent record adds nothing. A failing step is handed to `hooks.reports`; the one thing
// that passes to the caller is a stop (core::RunStopped) asked for by `hooks.progress`.
void LoadSampleFiles(std::vector<std::string>& fileList, const std::string& applicationFolder,
                     const core::SettingsStore& settings, SamplePrompts& prompts,
                     const SampleHooks& hooks = {});

// The sample folder's path as the command opens it: applicationFolder + "/Samples/".
std::string SamplesFolder(const std::string& applicationFolder);

}  // namespace lexitally::filelist
