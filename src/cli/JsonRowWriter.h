#pragma once

#include "core/Value.h"

#include <ostream>
#include <string>
#include <vector>

namespace corvane::cli {

// Writes rows as export's JSON: an array of objects, one per line, fields in the given order.
class JsonRowWriter {
public:
    JsonRowWriter(std::ostream& out, const std::vector<std::string>& names);

    // One row; `valueAt(k)` gives the value of field k.
    template <class ValueAt> void row(ValueAt&& valueAt) {
        line_.assign(first_ ? "\n{" : ",\n{");
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            if (k > 0) {
                line_.push_back(',');
            }
            line_ += keys_[k];
            appendValue(valueAt(k));
        }
        line_.push_back('}');
        out_ << line_;
        first_ = false;
    }

    // Closes the array.
    void finish();

private:
    void appendValue(const Value& v);

    std::ostream& out_;
    std::vector<std::string> keys_;
    std::string line_;
    bool first_ = true;
};

} // namespace corvane::cli
