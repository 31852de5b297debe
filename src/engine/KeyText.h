#pragma once

#include "core/Value.h"

#include <optional>
#include <string>

namespace corvane::engine {

// The text a key value is written as into the KeyValue column of the result tables. One form
// for every table, so that a key reads the same in the changed, added/deleted and history
// lists. It is the form Visual Basic's conversion of a value to text gives in the US locale:
//
// - whole numbers as plain digits with a leading '-' when negative: 42, -7;
// - Yes/No as True or False;
// - Currency and Decimal as plain decimals without trailing zeros: 12.5, 3, -0.0001;
// - Single with 7 and Double with 15 significant digits, in the shortest form, switching to
//   the exponent form below 0.0001 and from the precision's power of ten on: 0.1, 1E-05, 1E+15;
// - dates as m/d/yyyy, with h:mm:ss AM/PM after a blank when there is a time of day; a time on
//   the day zero (12/30/1899) alone: 3/9/2021, 3/9/2021 6:30:00 PM, 12:00:00 PM;
// - texts as they are; GUIDs as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}; binary values as hex.
// A Null key has no text (the column stays Null).
class KeyText {
public:
    static std::optional<std::string> of(const Value& key);
    // The same text written over `out`, whose room is used again; false (out left as it was)
    // for a Null key.
    static bool into(const Value& key, std::string& out);

    // The date form on its own, for a day value; empty when outside years 100 to 9999.
    static std::string dateText(double days);
    // A double in the shortest form with at most `digits` significant digits.
    static std::string numberText(double x, int digits);
};

} // namespace corvane::engine
