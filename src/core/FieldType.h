#pragma once

#include <cstdint>

namespace corvane {

// Field type codes: as the engine reports them, as statements name them and as a table
// definition stores them (1..12, 15 GUID, 16 Decimal).
enum FieldType : std::uint8_t {
    dbBoolean = 1,
    dbByte = 2,
    dbInteger = 3,
    dbLong = 4,
    dbCurrency = 5,
    dbSingle = 6,
    dbDouble = 7,
    dbDate = 8,
    dbBinary = 9,
    dbText = 10,
    dbLongBinary = 11,
    dbMemo = 12,
    dbGUID = 15,
    dbDecimal = 16,
};

} // namespace corvane
