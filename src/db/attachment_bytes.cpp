// Reading the bytes of a stored attachment.
#include "db/db.h"

namespace db {
namespace {

// The default would also cover NULL, but the caller asks only about types it has refused, and NULL
// is not one.
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    default:
      return "Blob";
  }
}

}  // namespace

StoredAttachment stored_attachment(Connection& conn, const std::string& message_id, int64_t idx) {
  auto stmt = conn.cached(
      "SELECT filename, data, attachment_id FROM attachments WHERE message_id = ?1 AND idx = ?2");
  stmt.bind(message_id, idx);
  if (!stmt.step()) throw base::Error("Query returned no rows");
  StoredAttachment a;
  a.filename = stmt.text(0);
  int type = stmt.type(1);
  // SQLite usually types each value rather than the column, so the type is checked before the
  // bytes are read. NULL passes and leaves data unset. The index and name in the message must
  // follow the SELECT above.
  if (type != SQLITE_BLOB && type != SQLITE_NULL) {
    throw base::Error(std::string("Invalid column type ") + type_name(type) +
                      " at index: 1, name: data");
  }
  if (type == SQLITE_BLOB) a.data = stmt.blob(1);
  a.attachment_id = stmt.optional_text(2);
  return a;
}

}  // namespace db
