#include "app/RecordsetModel.h"

namespace corvane::app {

namespace {
constexpr std::size_t kCachedRows = 512;

// Text typed into a True/False cell, as a Yes/No value; nothing for other text.
std::optional<bool> parseTrueFalse(const QString& text) {
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 ||
        t.compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0 || t == QLatin1String("-1") ||
        t == QLatin1String("1")) {
        return true;
    }
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0 ||
        t.compare(QLatin1String("No"), Qt::CaseInsensitive) == 0 || t == QLatin1String("0")) {
        return false;
    }
    return std::nullopt;
}
} // namespace

RecordsetModel::RecordsetModel(std::vector<Column> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

void RecordsetModel::guarded(const std::function<void()>& access) const {
    if (guard_) {
        guard_(access);
    } else {
        access();
    }
}

void RecordsetModel::setRecordset(db::Recordset recordset, bool editable) {
    beginResetModel();
    cache_.clear();
    recordset_ = std::move(recordset);
    editable_ = editable && recordset_.updatable();
    rows_ = 0;
    positions_.clear();
    for (const Column& c : columns_) {
        positions_.push_back(recordset_.findField(c.field));
    }
    if (!recordset_.eof()) {
        recordset_.moveLast();
        rows_ = static_cast<int>(recordset_.recordCount());
        recordset_.moveFirst();
    }
    endResetModel();
}

void RecordsetModel::close() {
    beginResetModel();
    cache_.clear();
    if (recordset_.isOpen()) {
        recordset_.close();
    }
    rows_ = 0;
    endResetModel();
}

const std::vector<Value>& RecordsetModel::row(int r) const {
    auto found = cache_.find(r);
    if (found != cache_.end()) {
        return found->second;
    }
    if (cache_.size() >= kCachedRows) {
        cache_.clear();
    }
    std::vector<Value> values(columns_.size());
    guarded([&] {
        recordset_.setAbsolutePosition(r);
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            if (positions_[c] >= 0) {
                values[c] = recordset_.value(positions_[c]);
            }
        }
    });
    return cache_.emplace(r, std::move(values)).first->second;
}

QString RecordsetModel::textOf(const Value& value, bool trueFalse) {
    switch (value.type()) {
    case ValueType::Null:
        return QString();
    case ValueType::Boolean:
        if (trueFalse) {
            return value.asBool() ? QStringLiteral("True") : QStringLiteral("False");
        }
        return QString::number(value.asInt());
    case ValueType::Byte:
    case ValueType::Integer:
    case ValueType::Long:
        return QString::number(value.asInt());
    case ValueType::Currency:
        return QString::number(static_cast<double>(value.asCurrencyScaled()) / 10000.0, 'f', 4);
    case ValueType::Single:
    case ValueType::Double:
        return QString::number(value.asDouble(), 'g', 15);
    case ValueType::Date: {
        const double days = value.asDouble();
        return QString::number(days, 'f', 6);
    }
    case ValueType::Text:
    case ValueType::Memo:
        return QString::fromStdString(value.asText());
    default:
        return QString::fromStdString(value.debugString());
    }
}

Value RecordsetModel::value(int r, int column) const {
    if (r < 0 || r >= rows_ || column < 0 || column >= static_cast<int>(columns_.size())) {
        return Value();
    }
    return row(r)[static_cast<std::size_t>(column)];
}

QString RecordsetModel::text(int r, int column) const {
    if (column < 0 || column >= static_cast<int>(columns_.size())) {
        return QString();
    }
    return textOf(value(r, column), columns_[static_cast<std::size_t>(column)].trueFalse);
}

void RecordsetModel::setValue(int r, int column, Value v) {
    if (r < 0 || r >= rows_ || column < 0 || column >= static_cast<int>(columns_.size()) ||
        positions_[static_cast<std::size_t>(column)] < 0) {
        return;
    }
    guarded([&] {
        try {
            recordset_.setAbsolutePosition(r);
            recordset_.edit();
            recordset_.setValue(positions_[static_cast<std::size_t>(column)], std::move(v));
            recordset_.update();
        } catch (const DbError& refused) {
            if (recordset_.editing()) {
                recordset_.cancelUpdate();
            }
            if (!refusedEdit_) {
                throw;
            }
            refusedEdit_(refused);
        }
    });
    cache_.erase(r);
    emit dataChanged(index(r, 0), index(r, static_cast<int>(columns_.size()) - 1));
}

int RecordsetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int RecordsetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant RecordsetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) {
        return {};
    }
    return text(index.row(), index.column());
}

QVariant RecordsetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Horizontal) {
        if (section >= 0 && section < static_cast<int>(columns_.size())) {
            return columns_[static_cast<std::size_t>(section)].caption;
        }
        return {};
    }
    return QString(); // record selectors carry no number
}

Qt::ItemFlags RecordsetModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable_) {
        f |= Qt::ItemIsEditable;
    }
    return f;
}

bool RecordsetModel::setData(const QModelIndex& index, const QVariant& data, int role) {
    if (!index.isValid() || role != Qt::EditRole || !editable_) {
        return false;
    }
    const Column& column = columns_[static_cast<std::size_t>(index.column())];
    if (column.trueFalse) {
        std::optional<bool> b = data.typeId() == QMetaType::Bool ? std::optional(data.toBool())
                                                                 : parseTrueFalse(data.toString());
        if (!b) {
            return false;
        }
        setValue(index.row(), index.column(), Value::boolean(*b));
        return true;
    }
    // An emptied cell holds Null, as a bound control leaves it.
    const QString text = data.toString();
    setValue(index.row(), index.column(),
             text.isEmpty() ? Value::null() : Value::text(text.toStdString()));
    return true;
}

} // namespace corvane::app
