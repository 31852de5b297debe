#pragma once

#include "core/FieldType.h"

#include <cstdint>
#include <string>

namespace corvane::db {

// Field type codes as the engine reports them (dbBoolean ... dbDecimal).
using corvane::FieldType;
using enum corvane::FieldType;

// The name users see for a type code ("Long Integer", "Text", ...); empty for unknown codes.
std::string typeName(int type);

// One field of a table definition.
struct Field {
    std::string name;
    int type = 0;
    int size = 0; // Text: characters; Memo/Long Binary: 0; other types: bytes
    bool allowZeroLength = false;
    bool required = false;
    int ordinalPosition = 0;
};

} // namespace corvane::db
