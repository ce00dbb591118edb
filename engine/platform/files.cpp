// Atomic file replacement with POSIX calls.
#include "platform/files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vorn::platform {

bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, bool executable,
                         std::error_code& ec) {
  std::string name = ".";
  name += target.filename().string();
  name += ".XXXXXX";
  // For target "a/b.txt" the pattern is "a/.b.txt.XXXXXX"; sharing the directory keeps both names
  // on one file system, which rename needs.
  std::string temporary = (target.parent_path() / name).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  // mkstemp creates the file with mode 0600, and fchmod ignores the umask.
  int failure = ::fchmod(fd, executable ? 0755 : 0644) == 0 ? 0 : errno;
  // A write may take fewer bytes than asked, so `done` carries on from there; a zero return
  // becomes EIO rather than an endless loop.
  for (std::size_t done = 0; failure == 0 && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failure = n < 0 ? errno : EIO;
    else done += static_cast<std::size_t>(n);
  }
  // Data reaches the disk before the rename exposes it.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  // Closes even after a failure, but keeps the first error code.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    ec.assign(failure, std::generic_category());
    return false;
  }
  return true;
}

}  // namespace vorn::platform
