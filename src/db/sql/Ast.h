#pragma once

#include "core/Value.h"
#include "db/sql/Storage.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::sql {

// What a bound expression is known to yield before any row is read; used to refuse comparisons
// of text with numbers the way the engine does.
enum class StaticKind { Unknown, Text, Number, Date, Binary };

struct Expression {
    enum class Kind { Literal, Column, Parameter, Unary, Binary, IsNull, Like, In, Between };
    enum class Op {
        None,
        Not,
        Negate,
        Eq,
        Ne,
        Lt,
        Le,
        Gt,
        Ge,
        And,
        Or,
        Xor,
        Add,
        Subtract,
        Multiply,
        Divide,
        IntDivide,
        Modulo,
        Concat,
    };

    Kind kind = Kind::Literal;
    Op op = Op::None;
    bool negated = false;  // Is Not Null, Not Like, Not In, Not Between
    Value value;           // Literal
    std::string digits;    // Literal: a number as written ("-0.1"), for exact Decimal and Currency
    std::string qualifier; // Column: the table part of table.field, empty if none
    std::string name;      // Column or Parameter
    std::vector<std::unique_ptr<Expression>> args;

    // Filled when the expression is bound to the tables of its statement.
    int slot = -1;      // Column: position in the joined row
    int parameter = -1; // Parameter: position in the statement's parameter list
    StaticKind staticKind = StaticKind::Unknown;

    static std::unique_ptr<Expression> literal(Value v);
    static std::unique_ptr<Expression> make(Kind kind, Op op = Op::None);
};

using ExpressionPtr = std::unique_ptr<Expression>;

// A table in FROM, or a join of two such sources.
struct TableRef {
    enum class Kind { Table, Join };
    enum class JoinType { Inner, Left, Right };
    Kind kind = Kind::Table;
    std::string table; // Table
    std::string alias; // Table: empty when none
    JoinType joinType = JoinType::Inner;
    std::unique_ptr<TableRef> left, right; // Join
    ExpressionPtr on;                      // Join
};

struct SelectItem {
    enum class Kind { AllColumns, TableColumns, Expr };
    Kind kind = Kind::Expr;
    std::string table; // TableColumns
    ExpressionPtr expr;
    std::string alias;
};

struct OrderItem {
    ExpressionPtr expr;
    bool descending = false;
};

struct SelectStatement {
    bool distinct = false;
    std::optional<long long> top;
    std::vector<SelectItem> items;
    std::unique_ptr<TableRef> from;
    ExpressionPtr where;
    std::vector<OrderItem> orderBy;
    std::string into; // SELECT ... INTO: the table to make from the rows
};

struct ParameterDecl {
    std::string name;
    std::optional<std::uint8_t> type; // FieldType; none for a plain Value parameter
};

// A PRIMARY KEY, UNIQUE or FOREIGN KEY constraint. A foreign key refers to `referencedTable`
// by `referencedColumns` (none given: that table's primary key) and makes a relationship.
struct TableConstraint {
    std::string name;
    bool primary = false;
    bool foreign = false;
    std::vector<std::string> columns;
    std::string referencedTable;
    std::vector<std::string> referencedColumns;
    bool cascadeUpdate = false;
    bool cascadeDelete = false;
};

struct ColumnDefinition {
    ColumnInfo column;
    bool primaryKey = false; // inline PRIMARY KEY
    bool unique = false;     // inline UNIQUE
    std::string constraintName;
    std::optional<TableConstraint> reference; // inline REFERENCES
};

struct Statement {
    enum class Kind {
        Select,
        Delete,
        Update,
        Insert,
        CreateTable,
        DropTable,
        AlterTableAddColumn,
        AlterTableAddConstraint,
        AlterTableDropColumn,
        AlterTableDropConstraint,
        CreateIndex,
        DropIndex,
        SelectInto,
    };
    Kind kind = Kind::Select;
    std::vector<ParameterDecl> parameters;

    SelectStatement select;                                         // Select; Insert ... SELECT
    std::string table;                                              // Delete, Update, Insert, DDL
    ExpressionPtr where;                                            // Delete, Update
    std::vector<std::pair<std::string, ExpressionPtr>> assignments; // Update
    std::vector<std::string> insertColumns;                         // Insert; empty: all
    std::vector<ExpressionPtr> insertValues;                        // Insert ... VALUES
    bool insertFromSelect = false;

    std::vector<ColumnDefinition> columns;    // CreateTable; AlterTable (one; a dropped one's name)
    std::vector<TableConstraint> constraints; // CreateTable; AlterTable (a dropped one's name)
    IndexInfo index;                          // CreateIndex; DropIndex (its name)
};

} // namespace corvane::sql
