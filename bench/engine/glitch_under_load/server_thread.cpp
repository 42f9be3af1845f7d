/*
 * Finds which local process listens on a unix socket, in two scans of /proc. /proc/net/unix maps
 * the socket path to the listening socket's inode. Then each numeric entry of /proc has its fd
 * links searched for "socket:[inode]". The first process that holds it gives the folder of its
 * main thread, whose id equals the pid. Folders this process may not read are passed over, so such
 * processes are never found.
 */
#include "bench/engine/glitch_under_load/server_thread.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string_view>

namespace mirelon::bench {
namespace {

// The inode of the listening unix socket bound to `path`, from the kernel's
// table ("Num RefCount Protocol Flags Type St Inode Path").
std::optional<std::string> listening_inode(const std::string& path) {
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, bound;
    // Sockets with no path have fewer fields, so extraction fails and the line is skipped.
    if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> bound)) continue;
    // Only a match on both path and state 01 counts; the first such line wins.
    if (bound == path && state == "01") return inode;
  }
  return std::nullopt;
}

// Whether process `pid` holds the socket `link` ("socket:[inode]").
bool holds(const std::string& pid, const std::string& link) {
  const std::string folder = "/proc/" + pid + "/fd";
  DIR* fds = ::opendir(folder.c_str());
  if (fds == nullptr) return false;
  bool found = false;
  char target[64];
  while (const dirent* entry = ::readdir(fds)) {
    const std::string fd = folder + "/" + entry->d_name;
    // readlink does not end the text with a zero, so only `length` bytes are compared. A link
    // longer than 63 bytes is cut short and cannot match.
    const ssize_t length = ::readlink(fd.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == link) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

}  // namespace

std::optional<std::string> server_main_thread(const std::string& address) {
  std::string path = address;
  // With the prefix gone, "unix:/run/x" and "/run/x" both compare against the table's path column.
  if (path.starts_with("unix:")) path.erase(0, 5);
  const auto inode = listening_inode(path);
  if (!inode) return std::nullopt;
  const std::string link = "socket:[" + *inode + "]";
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(processes)) {
    const std::string pid = entry->d_name;
    // Skips ".", ".." and named entries such as "self"; only process ids are searched.
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    if (holds(pid, link)) {
      found = "/proc/" + pid + "/task/" + pid + "/";
      break;
    }
  }
  ::closedir(processes);
  return found;
}

}  // namespace mirelon::bench
