#include "filelist/samples.h"

#include <optional>
#include <stdexcept>

#include "filelist/file_list.h"
#include "filelist/folder_walk.h"

namespace lexitally::filelist {

namespace {

// The checks both scrambling routines make before touching a byte.
void CheckScrambleArguments(std::string_view text, std::string_view key) {
  if (text.size() > kMaxScrambleLength)
    throw std::length_error("Overflow: the text is longer than 32767 characters");
  if (!text.empty() && key.empty()) throw std::invalid_argument("Invalid procedure call");
}

// The key's byte at `position`, then `position` moved on, back to 0 after the last byte.
int NextKeyCode(std::string_view key, std::size_t& position) {
  const int k = static_cast<unsigned char>(key[position]);
  if (++position == key.size()) position = 0;
  return k;
}

std::vector<std::string> SplitSampleList(const std::string& list) {
  std::vector<std::string> paths;
  if (list.empty()) return paths;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = list.find(kSampleSeparator, start);
    paths.push_back(list.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return paths;
}

}  // namespace

std::string ScrambleText(std::string_view text, std::string_view key,
                         core::ProgressSink* progress) {
  CheckScrambleArguments(text, key);
  std::string result;
  result.reserve(text.size());
  std::size_t position = 0;
  for (const char ch : text) {
    core::stopIfAsked(progress);
    const int c = static_cast<unsigned char>(ch);
    const int k = NextKeyCode(key, position);
    int v = c + k;
    // The wrap is by 255, not 256: kept so that records written earlier still read back.
    if (v > 255) v -= 255;
    result.push_back(static_cast<char>(v));
  }
  return result;
}

std::string UnscrambleText(std::string_view text, std::string_view key,
                           core::ProgressSink* progress) {
  CheckScrambleArguments(text, key);
  std::string result;
  result.reserve(text.size());
  std::size_t position = 0;
  for (const char ch : text) {
    core::stopIfAsked(progress);
    const int c = static_cast<unsigned char>(ch);
    const int k = NextKeyCode(key, position);
    int v = c - k;
    // Code 0 never comes out: it becomes 255, the mirror of the wrap above.
    if (v < 1) v += 255;
    result.push_back(static_cast<char>(v));
  }
  return result;
}

std::string SamplesFolder(const std::string& applicationFolder) {
  return applicationFolder + "/" + std::string(kSamplesFolderName) + "/";
}

void BuildSampleList(const std::string& applicationFolder, core::SettingsStore& settings,
                     core::ProgressSink* progress) {
  const std::string folder = SamplesFolder(applicationFolder);
  // A missing folder lists as the single empty slot, which adds nothing: an empty record.
  const std::vector<std::string> names =
      ListFolderFiles(applicationFolder + "/" + std::string(kSamplesFolderName), "*.*");
  std::string list;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (!list.empty()) list.push_back(kSampleSeparator);
    list += folder + name;
  }
  settings.setValue(std::string(kSnapshotSetting), ScrambleText(list, kSnapshotKey, progress));
}

void LoadSampleFiles(std::vector<std::string>& fileList, const std::string& applicationFolder,
                     const core::SettingsStore& settings, SamplePrompts& prompts,
                     const SampleHooks& hooks) {
  core::StepRunner runner(std::string(kLoadSamplesProcedure), hooks.reports);

  std::optional<std::string> record;
  runner.step(kStepReadSnapshot, [&] { record = settings.value(std::string(kSnapshotSetting)); });

  std::string list;
  if (record)
    runner.step(kStepUnscramble,
                [&] { list = UnscrambleText(*record, kSnapshotKey, hooks.progress); });

  std::vector<std::string> paths;
  runner.step(kStepSplit, [&] { paths = SplitSampleList(list); });

  for (const std::string& path : paths) {
    runner.step(kStepAddPath, [&] {
      if (PathExists(path) && !IsListed(fileList, path)) fileList.push_back(path);
    });
  }

  bool open = false;
  runner.step(kStepAsk, [&] { open = prompts.askYesNo(std::string(kOpenSamplesQuestion)); });
  if (!open) return;
  // Whether the file manager came up is not the command's concern.
  try {
    prompts.openFolder(SamplesFolder(applicationFolder));
  } catch (...) {
  }
}

}  // namespace lexitally::filelist
