// The row classes of the store files: names, tables and columns.
#pragma once

#include "store/record.h"

namespace records {
// "MsgDB_1.4": table_msgrecord, auto-increment _id.
const RecordClass& msgRecord();
// "EVDB_1.0": table_zunauserrecord, idx given by the writer.
const RecordClass& zunaUserRecord();
// "GroupDB": table_grouprecord.
const RecordClass& groupRecord();
// "AnnouceDB_1.01": table_annoucerecord.
const RecordClass& annouceRecord();
// "PaypalHistoryDB_1.03": table_paypalhistoryrecord.
const RecordClass& paypalHistoryRecord();
// "CallingHistoryDB_1.03": table_callinghistoryrecord.
const RecordClass& callingHistoryRecord();
}  // namespace records
