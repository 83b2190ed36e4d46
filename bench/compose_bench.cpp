// Building one message with 25 MB of attachments: wall time and the peak memory the build adds,
// each printed beside its goal.
//
// Memory: before each build the kernel's peak resident size is reset (writing 5 to
// /proc/self/clear_refs), so the peak it reports afterwards (VmHWM) less the resident size just
// before the build is what the build itself added on top of the draft it was given.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/base64.h"
#include "compose/compose.h"

namespace {

constexpr size_t kFiles = 5;
constexpr size_t kAttachmentBytes = ATTACHMENT_LIMIT;  // 25 × 1,048,576
constexpr int kRepetitions = 7;
constexpr double kTimeGoalMs = 150;
constexpr double kMemoryGoal = 3;  // × the attachment bytes

// A value of /proc/self/status in bytes ("VmRSS", "VmHWM").
size_t status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoul(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

Draft bench_draft() {
  std::mt19937_64 rng(7);
  Draft d;
  d.to = "Ann Example <ann@example.org>, bob@example.org";
  d.cc = "Carl <carl@example.org>";
  d.subject = "Quarterly figures — the full set";
  d.from_name = "Bench";
  for (int i = 0; i < 200; ++i)
    d.body += "A line of the message body, number " + std::to_string(i) + ".\n";
  d.html = "<p>" + d.body + "</p>";
  for (size_t f = 0; f < kFiles; ++f) {
    std::string bytes(kAttachmentBytes / kFiles, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    d.attachments.push_back({"figures-" + std::to_string(f) + ".bin", "application/octet-stream",
                             base::base64_encode(bytes)});
  }
  return d;
}

}  // namespace

int main() {
  const Draft draft = bench_draft();
  std::vector<double> times;
  std::vector<double> extra;
  size_t message_bytes = 0;
  for (int r = 0; r < kRepetitions; ++r) {
    const size_t before = status_bytes("VmRSS");
    reset_peak();
    const auto start = std::chrono::steady_clock::now();
    std::string message = build_message("bench@example.com", draft);
    const auto end = std::chrono::steady_clock::now();
    const size_t peak = status_bytes("VmHWM");
    message_bytes = message.size();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    extra.push_back(static_cast<double>(peak - std::min(peak, before)) / kAttachmentBytes);
  }
  std::sort(times.begin(), times.end());
  std::sort(extra.begin(), extra.end());
  const double time = times[times.size() / 2];
  const double memory = extra[extra.size() / 2];
  std::printf(
      "build_message, %zu attachments of %zu bytes in all (message %zu bytes), median of %d\n",
      kFiles, kAttachmentBytes, message_bytes, kRepetitions);
  std::printf("  time:              %7.1f ms       goal <= %.0f ms   %s\n", time, kTimeGoalMs,
              time <= kTimeGoalMs ? "met" : "missed");
  std::printf("  peak extra memory: %7.2f x bytes  goal <= %.0f x      %s\n", memory, kMemoryGoal,
              memory <= kMemoryGoal ? "met" : "missed");
  return 0;
}
