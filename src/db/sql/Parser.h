#pragma once

#include "core/DbError.h"
#include "db/sql/Ast.h"
#include "db/sql/Token.h"

#include <initializer_list>
#include <string_view>
#include <vector>

namespace corvane::sql {

// Jet SQL text to a statement tree. Syntax errors are DbErrors with the engine's numbers and
// texts (3075 for a faulty expression, 3131 for FROM, 3134 INSERT, 3144 UPDATE, 3141 SELECT,
// 3290.. for DDL, 3129 for an unknown statement, 3142 for text after the final semicolon).
class Parser {
public:
    static Statement parse(std::string_view sql);
    // A lone condition, as a recordset's find takes it ("Field1 = 'O''Brien'").
    static ExpressionPtr parseCriteria(std::string_view text);

private:
    using ErrorFactory = DbError (*)();

    explicit Parser(std::string_view sql);

    const Token& peek(std::size_t ahead = 0) const;
    const Token& advance();
    bool acceptKeyword(std::string_view kw);
    bool acceptSymbol(std::string_view s);
    void expectKeyword(std::string_view kw);
    void expectSymbol(std::string_view s);
    [[noreturn]] void fail() const;
    bool atStatementEnd() const;

    Statement statement();
    void parameters(Statement& st);
    void select(SelectStatement& s);
    std::unique_ptr<TableRef> fromClause();
    std::unique_ptr<TableRef> joinChain();
    std::unique_ptr<TableRef> joinOperand();
    void orderBy(SelectStatement& s);
    void deleteStatement(Statement& st);
    void updateStatement(Statement& st);
    void insertStatement(Statement& st);
    void createTable(Statement& st);
    void createIndex(Statement& st, bool unique);
    void alterTable(Statement& st);
    void dropTable(Statement& st);
    ColumnDefinition columnDefinition();
    void columnType(ColumnInfo& c, bool forParameter);
    TableConstraint tableConstraint();
    std::vector<std::string> constraintColumns();
    void references(TableConstraint& c);
    void columnReference(ColumnDefinition& d, const std::string& constraintName);
    std::string name(); // a bare or bracketed name
    bool isName() const;

    // A whole clause expression: parsed, then checked to stop at one of `stops`.
    ExpressionPtr clauseExpression(std::initializer_list<std::string_view> stops, bool commaStops);
    [[noreturn]] void expressionError() const;
    std::string clauseText() const;
    ExpressionPtr orExpr();
    ExpressionPtr xorExpr();
    ExpressionPtr andExpr();
    ExpressionPtr notExpr();
    ExpressionPtr comparison();
    ExpressionPtr concat();
    ExpressionPtr additive();
    ExpressionPtr modulo();
    ExpressionPtr intDivide();
    ExpressionPtr multiplicative();
    ExpressionPtr unary();
    ExpressionPtr primary();

    std::string_view sql_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    ErrorFactory error_ = nullptr;
    // The clause expression being parsed, for error texts.
    std::size_t exprStart_ = 0;
    std::vector<std::string_view> exprStops_;
    bool exprCommaStops_ = false;
    bool criteria_ = false;
};

} // namespace corvane::sql
