// eventdump FOLDER [--capacity N] [--overflow N]: prints the event store kept in FOLDER (a host
// folder such as DIR/vol/RamDisk/EventBuffer): its header, then every record held, oldest
// first, one per line:
//   header old -1 head 0 tail 3 count 3 state 0 sum good
//   0 2026-12-17 13:05:09 class 2 offline 0 source 0 parameter 0 word1 26 word2 0 sum good
// Exit status 0 when the header and every record pass their sums, 1 when one does not, 2 when
// the header cannot be read.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/EventRecord.h"
#include "core/RamDiskBuffer.h"

namespace {

using Bytes = std::vector<u8>;

bool ReadFile(const std::string& path, Bytes* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Record slot of a file, or null when the file is shorter.
const u8* Slot(const Bytes& file, i64 slot) {
  const i64 at = slot * EventRecord::kBytes;
  if (slot < 0 || at + EventRecord::kBytes > i64(file.size())) return nullptr;
  return file.data() + at;
}

int Usage() {
  std::fprintf(stderr, "usage: eventdump FOLDER [--capacity N] [--overflow N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string folder = argv[1];
  i64 capacity = 60000;
  i64 overflow = 50;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const i64 value = std::strtoll(argv[i + 1], nullptr, 10);
    if (option == "--capacity" && value > 0) {
      capacity = value;
    } else if (option == "--overflow" && value > 0) {
      overflow = value;
    } else {
      return Usage();
    }
  }
  if (argc % 2 != 0) return Usage();

  Bytes headerBytes, ring, old;
  if (!ReadFile(folder + "/RamDiskBuffer.pro", &headerBytes) || headerBytes.size() < CRamDiskBuffer::Header::kBytes) {
    std::fprintf(stderr, "eventdump: %s/RamDiskBuffer.pro: no header\n", folder.c_str());
    return 2;
  }
  ReadFile(folder + "/RamDiskBuffer.dat", &ring);
  ReadFile(folder + "/RamDiskBuffer.old", &old);
  CRamDiskBuffer::Header header;
  const bool headerGood = CRamDiskBuffer::Header::Decode(
      std::span<const u8, CRamDiskBuffer::Header::kBytes>(headerBytes.data(), CRamDiskBuffer::Header::kBytes),
      &header);
  std::printf("header old %d head %d tail %d count %d state %d sum %s\n", header.oldPosition, header.head,
              header.tail, header.count, header.state, headerGood ? "good" : "bad");
  if (!headerGood) return 1;
  // A header whose fields lie outside the files names no records.
  if (header.head < 0 || header.head >= capacity || header.count < 0 || header.count > capacity + overflow + 1 ||
      header.oldPosition < -1 || header.oldPosition > overflow + 1) {
    std::printf("fields out of range\n");
    return 1;
  }

  bool allGood = true;
  const i64 oldLeft = header.oldPosition >= 0 ? overflow + 1 - header.oldPosition : 0;
  for (i64 n = 0; n < header.count; ++n) {
    const u8* record = nullptr;
    if (header.oldPosition >= 0 && header.oldPosition + n <= overflow) {
      record = Slot(old, header.oldPosition + n);
    } else {
      record = Slot(ring, (header.head + n - oldLeft) % capacity);
    }
    if (!record) {
      std::printf("%lld missing\n", static_cast<long long>(n));
      allGood = false;
      continue;
    }
    EventRecord event;
    std::copy(record, record + EventRecord::kBytes, event.bytes.begin());
    const bool good = EventRecord::IsSealed(event.bytes);
    allGood = allGood && good;
    const u8* t = event.bytes.data();
    std::printf("%lld %02u%02u-%02u-%02u %02u:%02u:%02u class %u offline %u source %u parameter %u word1 %u word2 %u "
                "sum %s\n",
                static_cast<long long>(n), t[6], t[5], t[4], t[3], t[2], t[1], t[0], event.Class(),
                event.HostOffline(), event.Source(), event.Parameter(), event.Word1(), event.Word2(),
                good ? "good" : "bad");
  }
  return allGood ? 0 : 1;
}
