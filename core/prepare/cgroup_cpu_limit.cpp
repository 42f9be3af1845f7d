/*
 * Finds how many processors the process's cgroup CPU quota allows. It reads /proc/self/cgroup to
 * find the process's group and hierarchy version, then /proc/self/mountinfo to find where that
 * hierarchy is mounted and which group the mount shows as its root. It maps the group path under
 * the mount point and walks from the group up to the mount point, reading each directory's quota
 * files and keeping the smallest processor count. A failure at any step yields no limit.
 */
#include "core/prepare/cgroup_cpu_limit.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace mirelon::core {
namespace {

// The period in microseconds that a cpu.max holding only a quota implies.
constexpr std::uint64_t kDefaultCpuPeriodMicroseconds = 100000;

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // Only a stream left bad rejects the text; an empty file yields an empty string.
  if (file.bad()) return std::nullopt;
  return text;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  // The whole text must be digits: a sign, a space or a value above 2^64-1 gives none, so "-1" and
  // "max" both fail.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    // Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part.
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') ++i;
    // Runs of blanks never produce empty words, so "max 100000\n" gives exactly two.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool lists(std::string_view comma_list, std::string_view item) {
  for (std::string_view part : split(comma_list, ',')) {
    if (part == item) return true;
  }
  return false;
}

// mountinfo writes a space, tab, newline or backslash in a path as three
// octal digits after a backslash.
std::string unescape_mount_path(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash not followed by three octal digits is copied as it is.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        // Three octal digits make one byte: "\040" is 4*8 + 0 = 32, a space.
        out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

enum class CgroupVersion { kV1, kV2 };

// Where a hierarchy is mounted: its mount point, and which of its groups is
// the mount's root.
struct CgroupMount {
  std::string root;
  std::string mount_point;
};

std::optional<CgroupMount> find_mount(std::string_view mountinfo, CgroupVersion version) {
  std::istringstream lines{std::string(mountinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    const auto fields = words(line);
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    // A usable line has the root and mount point before the "-" separator and the filesystem type,
    // source and super options after it; shorter lines are skipped.
    if (fields.size() < 5 || dash == fields.end() || dash < fields.begin() + 5 ||
        fields.end() - dash < 4) {
      continue;
    }
    const std::string_view type = dash[1];
    const std::string_view super_options = dash[3];
    const bool matches = version == CgroupVersion::kV2
                             ? type == "cgroup2"
                             : type == "cgroup" && lists(super_options, "cpu");
    // Fields 3 and 4 hold the mount's root and its mount point; the first matching line wins.
    if (matches) return CgroupMount{unescape_mount_path(fields[3]), unescape_mount_path(fields[4])};
  }
  return std::nullopt;
}

// The process's group in the hierarchy that limits the CPU: the v1
// hierarchy with the cpu controller when there is one (it cannot be on both),
// else the v2 hierarchy.
struct ProcessGroup {
  CgroupVersion version = CgroupVersion::kV2;
  std::string path;
};

std::optional<ProcessGroup> find_process_group(std::string_view cgroup_file) {
  std::optional<ProcessGroup> unified;
  std::istringstream lines{std::string(cgroup_file)};
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t first = line.find(':');
    // Each line is "id:controllers:path"; a line without two colons is skipped, and the path keeps
    // any further colons.
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view id = std::string_view(line).substr(0, first);
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (lists(controllers, "cpu")) return ProcessGroup{CgroupVersion::kV1, std::move(path)};
    // The v2 line "0::/path" is only remembered, so a later v1 line with cpu still takes
    // precedence.
    if (id == "0" && controllers.empty()) unified = ProcessGroup{CgroupVersion::kV2, std::move(path)};
  }
  return unified;
}

std::optional<std::uint64_t> processors_for_quota(std::uint64_t quota, std::uint64_t period) {
  if (period == 0) return std::nullopt;
  // Rounds up: quota 150000 over period 100000 gives 2; a quota of 0 still gives 1.
  return std::max<std::uint64_t>(1, quota / period + (quota % period != 0 ? 1 : 0));
}

// The limit one group's own files set, or none.
std::optional<std::uint64_t> group_limit(const std::filesystem::path& dir, CgroupVersion version) {
  if (version == CgroupVersion::kV2) {
    const auto text = read_small_file(dir / "cpu.max");
    if (!text) return std::nullopt;
    const auto fields = words(*text);
    if (fields.empty() || fields[0] == "max") return std::nullopt;
    const auto quota = parse_u64(fields[0]);
    const auto period = fields.size() > 1 ? parse_u64(fields[1]) : kDefaultCpuPeriodMicroseconds;
    if (!quota || !period) return std::nullopt;
    return processors_for_quota(*quota, *period);
  }
  const auto quota_text = read_small_file(dir / "cpu.cfs_quota_us");
  const auto period_text = read_small_file(dir / "cpu.cfs_period_us");
  // A v1 group needs both files; either missing means no limit set at this level.
  if (!quota_text || !period_text) return std::nullopt;
  const auto quota_words = words(*quota_text);
  const auto period_words = words(*period_text);
  if (quota_words.empty() || period_words.empty()) return std::nullopt;
  // -1: no quota.
  const auto quota = parse_u64(quota_words[0]);
  const auto period = parse_u64(period_words[0]);
  if (!quota || !period) return std::nullopt;
  return processors_for_quota(*quota, *period);
}

std::filesystem::path under_root(const std::filesystem::path& root, std::string_view absolute) {
  // relative_path drops the leading "/", so root "/tmp/t" and "/proc/self/cgroup" give
  // "/tmp/t/proc/self/cgroup".
  return root / std::filesystem::path(absolute).relative_path();
}

}  // namespace

std::optional<std::uint64_t> cgroup_cpu_limit(const std::filesystem::path& root) {
  try {
    const auto cgroup_file = read_small_file(under_root(root, "/proc/self/cgroup"));
    const auto mountinfo = read_small_file(under_root(root, "/proc/self/mountinfo"));
    if (!cgroup_file || !mountinfo) return std::nullopt;
    const auto group = find_process_group(*cgroup_file);
    if (!group) return std::nullopt;
    const auto mount = find_mount(*mountinfo, group->version);
    if (!mount) return std::nullopt;

    // The group's path is relative to the hierarchy's root; the mount shows
    // the hierarchy from `mount->root` down. A group outside what the mount
    // shows (a container that sees only its own part) is the mount point.
    const std::filesystem::path mount_point = under_root(root, mount->mount_point);
    const std::string_view path = group->path;
    const std::string_view mount_root = mount->root == "/" ? std::string_view() : std::string_view(mount->root);
    std::filesystem::path relative;
    // The mount root must be a whole-component prefix of the group path: root "/a" matches "/a"
    // and "/a/b" but not "/ab". A root of "/" is treated as empty so every path matches.
    if (path.substr(0, mount_root.size()) == mount_root &&
        (path.size() == mount_root.size() || path[mount_root.size()] == '/')) {
      // Example: group "/docker/x/y" under mount root "/docker/x" gives "y".
      relative = std::filesystem::path(path.substr(mount_root.size())).relative_path().lexically_normal();
      // A path climbing out of the mount ("..") shows nothing of ours.
      if (!relative.empty() && *relative.begin() == "..") relative.clear();
    }

    // Every group on the way up limits its descendants; the tightest wins.
    std::optional<std::uint64_t> limit;
    for (;;) {
      // An empty or "." relative path means the mount point itself, which the walk checks last.
      const std::filesystem::path dir = relative.empty() || relative == "." ? mount_point : mount_point / relative;
      if (const auto own = group_limit(dir, group->version)) limit = limit ? std::min(*limit, *own) : *own;
      if (relative.empty() || relative == ".") break;
      // parent_path of "a/b" is "a" and of "a" is empty, so the walk ends at the mount point.
      relative = relative.parent_path();
    }
    return limit;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace mirelon::core
