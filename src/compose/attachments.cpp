/*
 * Gets the bytes of a message's attachment, saves them under a cleaned and unused name in the
 * downloads folder, and opens or reveals the file. The open command first looks for an earlier
 * copy in state.files, which files_mutex guards. Otherwise it takes the bytes from the database or
 * from Gmail, writes a new file, marks it as quarantined and records it for next time. Whether the
 * mark succeeded travels with the path, because a file without it is only shown in its folder.
 */
#include "compose/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/base64.h"
#include "base/error.h"
#include "base/http.h"
#include "base/text.h"
#include "base/time.h"
#include "db/db.h"

namespace fs = std::filesystem;

namespace {

// The extensions whose files open with their application; any other file is shown in its folder.
constexpr std::array<std::string_view, 31> DIRECT_OPEN = {
    "pdf", "png", "jpg", "jpeg", "gif",  "webp", "heic", "tif", "tiff", "bmp",   "txt",
    "md",  "csv", "rtf", "doc",  "docx", "xls",  "xlsx", "ppt", "pptx", "pages", "numbers",
    "key", "ics", "vcf", "mp3",  "m4a",  "wav",  "mp4",  "mov", "zip"};

base::Error system_error(int err) { return base::Error(std::strerror(err)); }

// (stem, extension): split at the last "." unless that dot starts the name.
std::pair<std::string_view, std::optional<std::string_view>> split_extension(
    std::string_view name) {
  size_t dot = name.rfind('.');
  // ".profile" has no extension, "a.tar.gz" splits into "a.tar" and "gz", and "a." has an empty
  // extension, which differs from none.
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The first `max` bytes of the text, cut back to the start of a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte left out. If it is a continuation byte, the cut would split a
  // character, so the end moves back to that character's lead byte.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// stem + tail, the stem shortened so that the whole fits in a file name. A tail that leaves no
// room for a stem is no extension worth keeping: the whole text is shortened instead.
std::string fit_name(std::string_view stem, const std::string& tail) {
  if (stem.size() + tail.size() <= NAME_MAX_BYTES) return std::string(stem) + tail;
  if (tail.size() >= NAME_MAX_BYTES) {
    std::string whole = std::string(stem) + tail;
    return std::string(cut_utf8(whole, NAME_MAX_BYTES));
  }
  // Shortening the stem keeps the counter and extension whole: the tail " (2).pdf" takes 8 bytes,
  // and the stem gets what remains of the limit.
  std::string_view cut = cut_utf8(stem, NAME_MAX_BYTES - tail.size());
  if (cut.empty()) return std::string(cut_utf8(std::string(stem) + tail, NAME_MAX_BYTES));
  return std::string(cut) + tail;
}

bool exists_here(const fs::path& path) {
  std::error_code ec;
  // symlink_status doesn't follow links, so a dangling link still counts as taken, just as it does
  // for O_EXCL. When the lookup itself fails, the path counts as free and creating the file has to
  // report the problem.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

struct NewFile {
  fs::path path;
  int fd = -1;  // still open, for writing
};

// Writes the bytes to a new file at a free path in the folder (never replacing one another
// writer made meanwhile). A failed write removes the partial file, so that it is never reused.
NewFile write_new_file(const fs::path& folder, const std::string& name, const std::string& bytes) {
  for (;;) {
    fs::path path = free_path(folder, name);
    // O_EXCL makes creation fail if another writer took the name after free_path looked; the loop
    // then picks the next free one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw system_error(errno);
    }
    size_t done = 0;
    while (done < bytes.size()) {
      // write may accept only part of the bytes, so each round continues from `done`.
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The error is saved before close and unlink, which can overwrite errno. A write that
        // takes no bytes sets no errno and is reported as EIO.
        int err = n < 0 ? errno : EIO;
        ::close(fd);
        ::unlink(path.c_str());
        throw system_error(err);
      }
      done += static_cast<size_t>(n);
    }
    // Ownership of the open descriptor passes to the caller, who must close it.
    return {path, fd};
  }
}

platform::Files& files_of(App& app) {
  if (auto* files = app.services().files) return *files;
  throw base::Error("Attachments can't be saved in this build");
}

void reveal(platform::Files& files, const fs::path& path) {
  std::error_code ec;
  // canonical resolves links and fails when the file is missing, so the folder view gets a real,
  // existing path.
  fs::path real = fs::canonical(path, ec);
  if (ec) throw base::Error(ec.message());
  files.reveal(real);
}

void show(platform::Files& files, const fs::path& path, bool quarantined) {
  // Opening needs both the quarantine mark and an extension from the list; a file lacking either
  // is revealed in its folder instead.
  if (!quarantined || !opens_directly(path)) return reveal(files, path);
  std::error_code ec;
  if (fs::status(path, ec).type() == fs::file_type::not_found || ec) {
    throw base::Error(ec ? ec.message() : "No such file or directory");
  }
  files.open(path);
}

// Whether a bidirectional control starts at `i`: U+200E, U+200F, U+202A..U+202E and
// U+2066..U+2069, which would make a file manager show the name in another order.
bool bidi_control_at(std::string_view s, size_t i) {
  // Each of these characters takes three bytes starting with E2; U+202E, for example, is E2 80 AE.
  if (i + 2 >= s.size() || static_cast<unsigned char>(s[i]) != 0xE2) return false;
  const auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
  return (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) ||
         (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
}

}  // namespace

AttachmentBytes attachment_bytes(App& app, std::string_view address, const std::string& message_id,
                                 int64_t idx) {
  AccountRef account = app.state().account(address);
  // The lambda limits the life of the connection, so it isn't held during the network request
  // below.
  db::StoredAttachment stored = [&] {
    auto conn = account->db();
    return db::stored_attachment(*conn, message_id, idx);
  }();
  // Bytes already in the database are used first; in demo mode nothing is requested from the
  // network.
  if (stored.data) return {std::move(stored.filename), std::move(*stored.data)};
  if (!stored.attachment_id || app.state().demo) {
    throw base::Error("This attachment has no data");
  }
  base::Json answer = app.gmail(*account).get("/messages/" + base::encode_path_segment(message_id) +
                                                  "/attachments/" +
                                                  base::encode_path_segment(*stored.attachment_id),
                                              {});
  std::string data;
  if (answer.is_object()) {
    auto it = answer.find("data");
    if (it != answer.end() && it->is_string()) data = it->get<std::string>();
  }
  return {std::move(stored.filename), base::base64url_decode(data)};
}

std::string clean_file_name(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    auto c = static_cast<unsigned char>(stored[i]);
    if (bidi_control_at(stored, i)) {
      // Skips the last two bytes of the control, the loop's own step covering the first. The
      // character is dropped without an underscore.
      i += 2;
      continue;
    }
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < stored.size() &&
        (static_cast<unsigned char>(stored[i + 1]) & 0xE0) == 0x80) {
      out += '_';
      ++i;
    } else if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) {
      // Replacing separators keeps the name a single path component: "../a" becomes ".._a", and
      // removing the leading dots leaves "_a".
      out += '_';
    } else {
      out += static_cast<char>(c);
    }
  }
  // Trimming comes after the loop because dropping a control character can expose white space at
  // either end.
  std::string_view name = base::trim_white_space(out);
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  // A name that is empty by now, such as one made only of dots, gets a fixed fallback.
  return name.empty() ? "attachment" : std::string(name);
}

fs::path free_path(const fs::path& folder, std::string_view name) {
  auto [stem, extension] = split_extension(name);
  std::string ext;
  if (extension) ext.append(".").append(*extension);
  // Tries "a.pdf", then "a (2).pdf", "a (3).pdf" and so on. The result is free only at the moment
  // of the check, so the file must still be created exclusively.
  for (int n = 1;; ++n) {
    std::string counter = n == 1 ? "" : " (" + std::to_string(n) + ")";
    fs::path path = folder / fit_name(stem, counter + ext);
    if (!exists_here(path)) return path;
  }
}

std::string quarantine_value(int64_t seconds) {
  char hex[32];
  // The seconds are written in lower-case hexadecimal, so 255 becomes "ff"; negative times count
  // as 0. A 64-bit value needs at most 16 digits, which fits the buffer.
  std::snprintf(hex, sizeof hex, "%llx",
                static_cast<unsigned long long>(seconds < 0 ? 0 : seconds));
  return std::string("0081;") + hex + ";Zarvo;";
}

bool opens_directly(const fs::path& file) {
  const std::string name = file.filename().native();  // the views below point into it
  auto [stem, extension] = split_extension(name);
  if (!extension) return false;
  std::string lower(*extension);
  // The cast matters because tolower is undefined for negative char values. Folding case lets
  // "PDF" match "pdf".
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto known : DIRECT_OPEN) {
    if (known == lower) return true;
  }
  return false;
}

base::Json cmd_attachment_data(App& app, Args& args) {
  std::string account = args.string("account");
  std::string message = args.string("message");
  int64_t idx = args.integer("idx");
  // Base64 is needed because a JSON string can't carry arbitrary bytes.
  return base::base64_encode(attachment_bytes(app, account, message, idx).bytes);
}

base::Json cmd_open_attachment(App& app, Args& args) {
  State::SavedKey key{args.string("account"), args.string("message"), args.integer("idx")};
  platform::Files& files = files_of(app);
  State& state = app.state();
  std::optional<SavedAttachment> saved;
  {
    std::lock_guard lock(state.files_mutex);
    // The entry is copied out under the lock, so the file checks and the opening below run without
    // holding it.
    if (auto it = state.files.find(key); it != state.files.end()) saved = it->second;
  }
  std::error_code ec;
  // A saved copy is reused only while it exists and, if it was marked, still carries its mark.
  // Otherwise the attachment is fetched again and saved under a free name.
  if (saved && fs::exists(saved->path, ec) && (!saved->quarantined || files.marked(saved->path))) {
    show(files, saved->path, saved->quarantined);
    return saved->path.string();
  }

  AttachmentBytes attachment =
      attachment_bytes(app, std::get<0>(key), std::get<1>(key), std::get<2>(key));
  fs::path folder = files.downloads();
  NewFile file = write_new_file(folder, clean_file_name(attachment.filename), attachment.bytes);
  const fs::path& path = file.path;
  // Marking comes before show() because its outcome decides between opening and revealing. The
  // time is passed in seconds, hence the division.
  bool quarantined = files.mark(path, quarantine_value(base::now_ms() / 1000));
  if (!quarantined) std::fprintf(stderr, "couldn't set the quarantine flag on %s\n", path.c_str());
  ::close(file.fd);
  {
    std::lock_guard lock(state.files_mutex);
    // Reached only after the whole file was written, so a failed save is never recorded; an older
    // entry for the same key is replaced.
    state.files[key] = {path, quarantined};
  }
  show(files, path, quarantined);
  return path.string();
}
