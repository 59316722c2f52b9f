#include "workbook/ole_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include "workbook/read_stop.h"
#include "workbook/workbook_error.h"

namespace lexitally::workbook {
namespace {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GsfPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

// Whether the container library complained while this thread opened a compound file.
thread_local bool* libraryComplained = nullptr;

void noteLibraryMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {
  if (libraryComplained != nullptr) *libraryComplained = true;
}

// Notes the library's complaints for as long as it lives.
class ComplaintScope {
 public:
  explicit ComplaintScope(bool& flag) { libraryComplained = &flag; }
  ~ComplaintScope() { libraryComplained = nullptr; }
  ComplaintScope(const ComplaintScope&) = delete;
  ComplaintScope& operator=(const ComplaintScope&) = delete;
};

void initGsf() {
  static std::once_flag once;
  std::call_once(once, [] {
    gsf_init();
    // The container library reports each oddity of a damaged file on stderr; the reader
    // turns such files into a FormatError of its own, so the messages would only be noise.
    // That there was one is kept: the library leaves out directory entries it finds
    // broken, and a workbook stream left out that way is damage, not a missing workbook.
    auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK);
    g_log_set_handler("libgsf", levels, noteLibraryMessage, nullptr);
    g_log_set_handler("libgsf:msole", levels, noteLibraryMessage, nullptr);
  });
}

bool equalsNoCase(const char* a, const char* b) {
  if (a == nullptr) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char ca = *a, cb = *b;
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
  }
  return *a == *b;
}

// The index of the root entry called `name` (letter case ignored), or -1.
int findChild(GsfInfile* root, const char* name) {
  int count = gsf_infile_num_children(root);
  for (int i = 0; i < count; ++i) {
    if (equalsNoCase(gsf_infile_name_by_index(root, i), name)) return i;
  }
  return -1;
}

bool hasOle2Magic(GsfInput* input) {
  static constexpr std::uint8_t kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (gsf_input_size(input) < 8 || gsf_input_seek(input, 0, G_SEEK_SET)) return false;
  const guint8* head = gsf_input_read(input, 8, nullptr);
  return head != nullptr && std::memcmp(head, kMagic, 8) == 0;
}

}  // namespace

WorkbookStream readWorkbookStream(const std::string& path) {
  initGsf();
  GError* rawError = nullptr;
  GsfPtr<GsfInput> source(gsf_input_stdio_new(path.c_str(), &rawError));
  std::unique_ptr<GError, GErrorFree> error(rawError);
  if (!source) {
    throw FormatError(FailureKind::Missing, std::string("the file cannot be read (") +
                                                (error ? error->message : "unknown error") + ")");
  }
  gsf_off_t fileSize = gsf_input_size(source.get());
  if (!hasOle2Magic(source.get())) {
    throw FormatError(FailureKind::NotAWorkbook, "it is no compound document");
  }
  gsf_input_seek(source.get(), 0, G_SEEK_SET);
  rawError = nullptr;
  bool complained = false;
  ComplaintScope scope(complained);
  GsfPtr<GsfInfile> root(gsf_infile_msole_new(source.get(), &rawError));
  error.reset(rawError);
  if (!root) {
    throw FormatError(FailureKind::Damaged, std::string("the compound document is damaged (") +
                                                (error ? error->message : "unreadable") + ")");
  }

  if (findChild(root.get(), "EncryptionInfo") >= 0 ||
      findChild(root.get(), "EncryptedPackage") >= 0) {
    throw FormatError(FailureKind::PasswordProtected, "the workbook is password-protected");
  }
  WorkbookStream result;
  int index = findChild(root.get(), "Workbook");
  result.namedWorkbook = index >= 0;
  if (index < 0) index = findChild(root.get(), "Book");
  if (index < 0) {
    if (complained) damaged("the compound document is damaged (its directory is broken)");
    throw FormatError(FailureKind::NotAWorkbook, "it is a compound document, but no workbook");
  }
  GsfPtr<GsfInput> stream(gsf_infile_child_by_index(root.get(), index));
  if (!stream) damaged("the compound document is damaged (the workbook stream cannot be opened)");
  gsf_off_t size = gsf_input_size(stream.get());
  // A stream cannot be longer than the file that holds it unless its sector chain runs
  // in circles.
  if (size < 0 || size > fileSize) damaged("the compound document is damaged (bad stream size)");
  if (static_cast<std::uint64_t>(size) > kMaxWorkbookStreamBytes) {
    damaged("the workbook stream is too large");
  }
  result.bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < result.bytes.size()) {
    stopIfAskedWhileReading();
    std::size_t chunk = std::min<std::size_t>(result.bytes.size() - done, std::size_t{1} << 20);
    if (gsf_input_read(stream.get(), chunk, result.bytes.data() + done) == nullptr) {
      damaged("the compound document is damaged (the workbook stream cannot be read)");
    }
    done += chunk;
  }
  return result;
}

std::vector<std::uint8_t> readBareStream(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::system_error(errno ? errno : EACCES, std::generic_category());
  std::streamoff size = in.tellg();
  if (size < 0) throw std::system_error(EIO, std::generic_category());
  if (static_cast<std::uint64_t>(size) > kMaxWorkbookStreamBytes) {
    damaged("the workbook stream is too large");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  if (in.gcount() != size) throw std::system_error(EIO, std::generic_category());
  return bytes;
}

}  // namespace lexitally::workbook
