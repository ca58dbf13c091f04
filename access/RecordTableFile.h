#pragma once
// A table file of fixed-size records, one per object in number order: the header (the
// table id and the record size), the records and the file's trailing sum. Callers are on the
// controller thread or hold the work lock.
#include <functional>

#include "core/ChecksumFile.h"
#include "core/StringEx.h"
#include "core/TableFiles.h"
#include "platform/Types.h"

namespace RecordTableFile {

// record(n) gives the bytes of object n; true only when the whole file is in place.
template <typename Record>
bool Save(u16 id, u32 count, const std::function<Record(u32)>& record) {
  CChecksumFile file(CStringEx(TableFilePath(id)), CChecksumFile::kModeCreate, false);
  if (!file.IsOpen()) return false;
  const TableFileHeader header{id, sizeof(Record)};
  bool written = file.Write(&header, sizeof header) == sizeof header;
  for (u32 n = 0; n < count && written; ++n) {
    const Record bytes = record(n);
    written = file.Write(&bytes, sizeof bytes) == sizeof bytes;
  }
  const bool committed = file.Close();
  return written && committed;
}

// store(n, record) takes each record as it is read; a short record ends the load with false,
// and the records before it stay taken.
template <typename Record>
bool Load(u16 id, u32 count, const std::function<void(u32, const Record&)>& store) {
  CChecksumFile file(CStringEx(TableFilePath(id)), CChecksumFile::kModeRead, false);
  if (!file.IsOpen()) return false;
  TableFileHeader header{};
  if (file.Read(&header, sizeof header) != sizeof header || header.id != id || header.length != sizeof(Record))
    return false;
  // The trailer follows the data: a short file must not lend its sum as record bytes.
  const u32 end = file.GetDataLength();
  for (u32 n = 0; n < count; ++n) {
    Record record{};
    if (file.GetPosition() + sizeof record > end || file.Read(&record, sizeof record) != sizeof record) return false;
    store(n, record);
  }
  return true;
}

}  // namespace RecordTableFile
