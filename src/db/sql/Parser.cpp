#include "db/sql/Parser.h"

#include "db/sql/Lexer.h"
#include "db/sql/SqlErrors.h"
#include "db/sql/TypeConversion.h"

#include <cerrno>
#include <cstdlib>

namespace corvane::sql {

namespace {

// Words that never stand for a field name or an alias.
bool reserved(const Token& t) {
    static const char* const words[] = {
        "SELECT", "FROM",   "WHERE",  "AND",     "OR",    "NOT",   "XOR",      "IS",
        "NULL",   "LIKE",   "IN",     "BETWEEN", "ORDER", "BY",    "GROUP",    "HAVING",
        "INNER",  "LEFT",   "RIGHT",  "OUTER",   "JOIN",  "ON",    "AS",       "ASC",
        "DESC",   "INTO",   "VALUES", "SET",     "MOD",   "UNION", "DISTINCT", "TOP",
        "INSERT", "UPDATE", "DELETE", "EQV",     "IMP"};
    for (const char* w : words) {
        if (t.isKeyword(w)) {
            return true;
        }
    }
    return false;
}

Value numberLiteral(const std::string& text) {
    if (text.find_first_of(".eE") == std::string::npos) {
        errno = 0;
        long long v = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == 0 && v >= -2147483648LL && v <= 2147483647LL) {
            return Value::longInt(static_cast<std::int32_t>(v));
        }
    }
    return Value::real(std::strtod(text.c_str(), nullptr));
}

void negateDigits(std::string& digits) {
    if (digits.empty()) {
        return;
    }
    if (digits[0] == '-') {
        digits.erase(0, 1);
    } else {
        digits.insert(digits.begin(), '-');
    }
}

} // namespace

Parser::Parser(std::string_view sql) : sql_(sql), tokens_(Lexer::tokenize(sql)) {}

Statement Parser::parse(std::string_view sql) {
    Parser p(sql);
    return p.statement();
}

ExpressionPtr Parser::parseCriteria(std::string_view text) {
    Parser p(text);
    p.criteria_ = true;
    p.error_ = &SqlErrors::criteriaSyntax;
    if (p.peek().kind == Token::Kind::End) {
        throw SqlErrors::criteriaSyntax();
    }
    ExpressionPtr e = p.clauseExpression({}, false);
    if (p.peek().kind != Token::Kind::End) {
        throw SqlErrors::criteriaSyntax();
    }
    return e;
}

const Token& Parser::peek(std::size_t ahead) const {
    std::size_t i = pos_ + ahead;
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
}

const Token& Parser::advance() {
    const Token& t = peek();
    if (pos_ + 1 < tokens_.size()) {
        ++pos_;
    }
    return t;
}

bool Parser::acceptKeyword(std::string_view kw) {
    if (peek().isKeyword(kw)) {
        advance();
        return true;
    }
    return false;
}

bool Parser::acceptSymbol(std::string_view s) {
    if (peek().isSymbol(s)) {
        advance();
        return true;
    }
    return false;
}

void Parser::expectKeyword(std::string_view kw) {
    if (!acceptKeyword(kw)) {
        fail();
    }
}

void Parser::expectSymbol(std::string_view s) {
    if (!acceptSymbol(s)) {
        fail();
    }
}

void Parser::fail() const {
    if (error_ != nullptr) {
        throw error_();
    }
    throw SqlErrors::invalidStatement();
}

bool Parser::atStatementEnd() const {
    return peek().kind == Token::Kind::End || peek().isSymbol(";");
}

bool Parser::isName() const {
    const Token& t = peek();
    return t.kind == Token::Kind::Name || (t.kind == Token::Kind::Word && !reserved(t));
}

std::string Parser::name() {
    const Token& t = peek();
    if (t.kind == Token::Kind::BadName) {
        throw SqlErrors::invalidBracketing("[" + t.text);
    }
    if (!isName()) {
        fail();
    }
    return advance().text;
}

// ---- statements -------------------------------------------------------------------------

Statement Parser::statement() {
    Statement st;
    if (peek().isKeyword("PARAMETERS")) {
        advance();
        parameters(st);
    }
    const Token& t = peek();
    if (t.isKeyword("SELECT")) {
        advance();
        st.kind = Statement::Kind::Select;
        select(st.select);
        if (!st.select.into.empty()) {
            st.kind = Statement::Kind::SelectInto;
            st.table = st.select.into;
        }
    } else if (t.isKeyword("DELETE")) {
        advance();
        deleteStatement(st);
    } else if (t.isKeyword("UPDATE")) {
        advance();
        updateStatement(st);
    } else if (t.isKeyword("INSERT")) {
        advance();
        insertStatement(st);
    } else if (t.isKeyword("CREATE")) {
        advance();
        if (acceptKeyword("TABLE")) {
            createTable(st);
        } else if (acceptKeyword("UNIQUE")) {
            error_ = &SqlErrors::createIndexSyntax;
            expectKeyword("INDEX");
            createIndex(st, true);
        } else if (acceptKeyword("INDEX")) {
            createIndex(st, false);
        } else {
            throw SqlErrors::createTableSyntax();
        }
    } else if (t.isKeyword("DROP")) {
        advance();
        dropTable(st);
    } else if (t.isKeyword("ALTER")) {
        advance();
        alterTable(st);
    } else {
        throw SqlErrors::invalidStatement();
    }
    if (acceptSymbol(";")) {
        if (peek().kind != Token::Kind::End) {
            throw SqlErrors::afterEnd();
        }
    } else if (peek().kind != Token::Kind::End) {
        fail();
    }
    return st;
}

void Parser::parameters(Statement& st) {
    error_ = &SqlErrors::selectSyntax;
    do {
        ParameterDecl d;
        d.name = name();
        if (peek().isKeyword("VALUE")) {
            advance();
        } else {
            ColumnInfo c;
            columnType(c, true);
            d.type = c.type;
        }
        st.parameters.push_back(std::move(d));
    } while (acceptSymbol(","));
    expectSymbol(";");
}

void Parser::select(SelectStatement& s) {
    error_ = &SqlErrors::selectSyntax;
    if (acceptKeyword("DISTINCT")) {
        s.distinct = true;
    } else if (!acceptKeyword("DISTINCTROW")) {
        acceptKeyword("ALL");
    }
    if (acceptKeyword("TOP")) {
        if (peek().kind != Token::Kind::Number) {
            fail();
        }
        s.top = std::atoll(advance().text.c_str());
    }
    do {
        SelectItem item;
        if (acceptSymbol("*")) {
            item.kind = SelectItem::Kind::AllColumns;
        } else if ((peek().kind == Token::Kind::Name || peek().kind == Token::Kind::Word) &&
                   peek(1).isSymbol(".") && peek(2).isSymbol("*")) {
            item.kind = SelectItem::Kind::TableColumns;
            item.table = advance().text;
            advance();
            advance();
        } else {
            if (atStatementEnd() || peek().isKeyword("FROM")) {
                fail();
            }
            item.kind = SelectItem::Kind::Expr;
            item.expr = clauseExpression({"FROM", "AS", "INTO"}, true);
            if (acceptKeyword("AS")) {
                item.alias = name();
            }
        }
        s.items.push_back(std::move(item));
    } while (acceptSymbol(","));
    if (acceptKeyword("INTO")) {
        s.into = name();
    }
    if (acceptKeyword("FROM")) {
        s.from = fromClause();
        const Token& t = peek();
        if (!atStatementEnd() && !t.isKeyword("WHERE") && !t.isKeyword("ORDER") &&
            !t.isKeyword("GROUP") && !t.isKeyword("HAVING") && !t.isKeyword("UNION")) {
            throw SqlErrors::fromSyntax();
        }
        error_ = &SqlErrors::selectSyntax;
    }
    if (acceptKeyword("WHERE")) {
        s.where = clauseExpression({"ORDER", "GROUP", "HAVING"}, false);
    }
    if (peek().isKeyword("GROUP") || peek().isKeyword("HAVING") || peek().isKeyword("UNION")) {
        throw SqlErrors::notSupported("GROUP BY, HAVING and UNION");
    }
    if (acceptKeyword("ORDER")) {
        orderBy(s);
    }
}

void Parser::orderBy(SelectStatement& s) {
    error_ = &SqlErrors::orderBySyntax;
    expectKeyword("BY");
    do {
        if (atStatementEnd()) {
            fail();
        }
        OrderItem item;
        item.expr = clauseExpression({"ASC", "DESC"}, true);
        if (acceptKeyword("DESC")) {
            item.descending = true;
        } else {
            acceptKeyword("ASC");
        }
        s.orderBy.push_back(std::move(item));
    } while (acceptSymbol(","));
}

std::unique_ptr<TableRef> Parser::fromClause() {
    error_ = &SqlErrors::fromSyntax;
    std::unique_ptr<TableRef> result = joinChain();
    while (acceptSymbol(",")) {
        auto cross = std::make_unique<TableRef>();
        cross->kind = TableRef::Kind::Join;
        cross->joinType = TableRef::JoinType::Inner;
        cross->left = std::move(result);
        cross->right = joinChain();
        result = std::move(cross);
    }
    return result;
}

std::unique_ptr<TableRef> Parser::joinChain() {
    std::unique_ptr<TableRef> left = joinOperand();
    for (;;) {
        TableRef::JoinType type;
        if (peek().isKeyword("INNER")) {
            type = TableRef::JoinType::Inner;
        } else if (peek().isKeyword("LEFT")) {
            type = TableRef::JoinType::Left;
        } else if (peek().isKeyword("RIGHT")) {
            type = TableRef::JoinType::Right;
        } else if (peek().isKeyword("JOIN")) {
            throw SqlErrors::joinSyntax();
        } else {
            break;
        }
        advance();
        if (type != TableRef::JoinType::Inner) {
            acceptKeyword("OUTER");
        }
        if (!acceptKeyword("JOIN")) {
            throw SqlErrors::joinSyntax();
        }
        auto join = std::make_unique<TableRef>();
        join->kind = TableRef::Kind::Join;
        join->joinType = type;
        join->left = std::move(left);
        join->right = joinOperand();
        if (!acceptKeyword("ON")) {
            throw SqlErrors::joinSyntax();
        }
        join->on = clauseExpression(
            {"INNER", "LEFT", "RIGHT", "JOIN", "WHERE", "ORDER", "GROUP", "HAVING", ")"}, true);
        left = std::move(join);
    }
    return left;
}

std::unique_ptr<TableRef> Parser::joinOperand() {
    if (acceptSymbol("(")) {
        std::unique_ptr<TableRef> inner = joinChain();
        if (!acceptSymbol(")")) {
            throw SqlErrors::joinSyntax();
        }
        return inner;
    }
    auto t = std::make_unique<TableRef>();
    t->kind = TableRef::Kind::Table;
    if (peek().kind == Token::Kind::BadName) {
        throw SqlErrors::invalidBracketing("[" + peek().text);
    }
    if (!isName()) {
        throw SqlErrors::fromSyntax();
    }
    t->table = advance().text;
    if (acceptKeyword("AS")) {
        t->alias = name();
    } else if (isName()) {
        t->alias = advance().text;
    }
    return t;
}

void Parser::deleteStatement(Statement& st) {
    st.kind = Statement::Kind::Delete;
    error_ = &SqlErrors::fromSyntax;
    if (!acceptSymbol("*")) {
        if (isName() && !peek().isKeyword("FROM") && peek(1).isSymbol(".") &&
            peek(2).isSymbol("*")) {
            advance();
            advance();
            advance();
        }
    }
    expectKeyword("FROM");
    std::unique_ptr<TableRef> from = fromClause();
    if (from->kind != TableRef::Kind::Table) {
        throw SqlErrors::notSupported("DELETE over a join");
    }
    st.table = from->table;
    if (acceptKeyword("WHERE")) {
        st.where = clauseExpression({}, false);
    }
}

void Parser::updateStatement(Statement& st) {
    st.kind = Statement::Kind::Update;
    error_ = &SqlErrors::updateSyntax;
    st.table = name();
    expectKeyword("SET");
    do {
        std::string column = name();
        if (acceptSymbol(".")) {
            column = name(); // table.field: the table is the one being updated
        }
        expectSymbol("=");
        if (atStatementEnd()) {
            fail();
        }
        st.assignments.emplace_back(column, clauseExpression({"WHERE"}, true));
    } while (acceptSymbol(","));
    if (acceptKeyword("WHERE")) {
        st.where = clauseExpression({}, false);
    }
}

void Parser::insertStatement(Statement& st) {
    st.kind = Statement::Kind::Insert;
    error_ = &SqlErrors::insertSyntax;
    expectKeyword("INTO");
    st.table = name();
    if (acceptSymbol("(")) {
        do {
            std::string column = name();
            if (acceptSymbol(".")) {
                column = name();
            }
            st.insertColumns.push_back(column);
        } while (acceptSymbol(","));
        expectSymbol(")");
    }
    if (acceptKeyword("SELECT")) {
        st.insertFromSelect = true;
        select(st.select);
    } else if (acceptKeyword("VALUES")) {
        expectSymbol("(");
        do {
            if (peek().isSymbol(")") || atStatementEnd()) {
                fail();
            }
            st.insertValues.push_back(clauseExpression({")"}, true));
        } while (acceptSymbol(","));
        expectSymbol(")");
    } else {
        fail();
    }
}

void Parser::columnType(ColumnInfo& c, bool forParameter) {
    const Token& t = peek();
    if (t.kind != Token::Kind::Word) {
        throw forParameter ? error_() : SqlErrors::fieldDefinitionSyntax();
    }
    struct TypeName {
        const char* word;
        std::uint8_t type;
        bool sized;
        bool autoNumber;
    };
    static const TypeName names[] = {
        {"TEXT", dbText, true, false},
        {"VARCHAR", dbText, true, false},
        {"CHAR", dbText, true, false},
        {"CHARACTER", dbText, true, false},
        {"STRING", dbText, true, false},
        {"ALPHANUMERIC", dbText, true, false},
        {"NCHAR", dbText, true, false},
        {"NVARCHAR", dbText, true, false},
        {"MEMO", dbMemo, false, false},
        {"LONGTEXT", dbMemo, false, false},
        {"LONGCHAR", dbMemo, false, false},
        {"NOTE", dbMemo, false, false},
        {"NTEXT", dbMemo, false, false},
        {"BYTE", dbByte, false, false},
        {"TINYINT", dbByte, false, false},
        {"INTEGER1", dbByte, false, false},
        {"SHORT", dbInteger, false, false},
        {"SMALLINT", dbInteger, false, false},
        {"INTEGER2", dbInteger, false, false},
        {"INTEGER", dbLong, false, false},
        {"LONG", dbLong, false, false},
        {"INT", dbLong, false, false},
        {"INTEGER4", dbLong, false, false},
        {"COUNTER", dbLong, false, true},
        {"AUTOINCREMENT", dbLong, false, true},
        {"IDENTITY", dbLong, false, true},
        {"CURRENCY", dbCurrency, false, false},
        {"MONEY", dbCurrency, false, false},
        {"SINGLE", dbSingle, false, false},
        {"REAL", dbSingle, false, false},
        {"FLOAT4", dbSingle, false, false},
        {"IEEESINGLE", dbSingle, false, false},
        {"DOUBLE", dbDouble, false, false},
        {"FLOAT", dbDouble, false, false},
        {"FLOAT8", dbDouble, false, false},
        {"IEEEDOUBLE", dbDouble, false, false},
        {"NUMBER", dbDouble, false, false},
        {"DATETIME", dbDate, false, false},
        {"DATE", dbDate, false, false},
        {"TIME", dbDate, false, false},
        {"TIMESTAMP", dbDate, false, false},
        {"BIT", dbBoolean, false, false},
        {"YESNO", dbBoolean, false, false},
        {"LOGICAL", dbBoolean, false, false},
        {"LOGICAL1", dbBoolean, false, false},
        {"BOOLEAN", dbBoolean, false, false},
        {"BINARY", dbBinary, true, false},
        {"VARBINARY", dbBinary, true, false},
        {"LONGBINARY", dbLongBinary, false, false},
        {"OLEOBJECT", dbLongBinary, false, false},
        {"GENERAL", dbLongBinary, false, false},
        {"IMAGE", dbLongBinary, false, false},
        {"GUID", dbGUID, false, false},
        {"UNIQUEIDENTIFIER", dbGUID, false, false},
        {"DECIMAL", dbDecimal, false, false},
        {"NUMERIC", dbDecimal, false, false},
        {"DEC", dbDecimal, false, false},
    };
    const TypeName* found = nullptr;
    for (const TypeName& n : names) {
        if (t.isKeyword(n.word)) {
            found = &n;
            break;
        }
    }
    if (found == nullptr) {
        throw forParameter ? error_() : SqlErrors::fieldDefinitionSyntax();
    }
    advance();
    c.type = found->type;
    c.autoNumber = found->autoNumber;
    if (c.type == dbText) {
        c.size = 255;
    } else if (c.type == dbBinary) {
        c.size = 510;
    } else if (c.type == dbDecimal) {
        c.precision = 18;
        c.scale = 0;
    }
    if (!acceptSymbol("(")) {
        return;
    }
    auto number = [&]() -> long {
        if (peek().kind != Token::Kind::Number) {
            throw SqlErrors::fieldDefinitionSyntax();
        }
        return std::atol(advance().text.c_str());
    };
    if (found->sized) {
        long n = number();
        long limit = c.type == dbText ? 255 : 510;
        if (n < 1 || n > limit) {
            throw SqlErrors::fieldDefinitionSyntax();
        }
        c.size = static_cast<std::uint16_t>(n);
    } else if (c.type == dbDecimal) {
        long p = number();
        long s = 0;
        if (acceptSymbol(",")) {
            s = number();
        }
        if (p < 1 || p > 28 || s < 0 || s > p) {
            throw SqlErrors::fieldDefinitionSyntax();
        }
        c.precision = static_cast<std::uint8_t>(p);
        c.scale = static_cast<std::uint8_t>(s);
    } else if (c.autoNumber) {
        // COUNTER(seed, increment): the numbering goes on from the table's last number, so a
        // seed is its first; an increment other than 1 cannot be made here.
        long seed = number();
        long increment = acceptSymbol(",") ? number() : 1;
        if (increment != 1) {
            throw SqlErrors::notSupported("COUNTER numbered by other than 1");
        }
        if (seed < 1 || seed > 2147483647L) {
            throw SqlErrors::notSupported("COUNTER numbered from below 1");
        }
        c.seed = static_cast<std::int32_t>(seed);
    } else {
        throw SqlErrors::fieldDefinitionSyntax();
    }
    if (!acceptSymbol(")")) {
        throw SqlErrors::fieldDefinitionSyntax();
    }
}

ColumnDefinition Parser::columnDefinition() {
    ColumnDefinition d;
    if (peek().kind == Token::Kind::BadName) {
        throw SqlErrors::invalidBracketing("[" + peek().text);
    }
    if (!isName()) {
        throw SqlErrors::fieldDefinitionSyntax();
    }
    d.column.name = advance().text;
    d.column.zeroLengthChecked = false; // no AllowZeroLength property: "" is taken
    columnType(d.column, false);
    for (;;) {
        if (acceptKeyword("NOT")) {
            if (!acceptKeyword("NULL")) {
                throw SqlErrors::fieldDefinitionSyntax();
            }
            d.column.required = true;
        } else if (acceptKeyword("NULL")) {
            d.column.required = false;
        } else if (peek().isKeyword("CONSTRAINT") || peek().isKeyword("PRIMARY") ||
                   peek().isKeyword("UNIQUE")) {
            std::string constraintName;
            if (acceptKeyword("CONSTRAINT")) {
                if (!isName()) {
                    throw SqlErrors::constraintSyntax();
                }
                constraintName = advance().text;
            }
            if (acceptKeyword("PRIMARY")) {
                if (!acceptKeyword("KEY")) {
                    throw SqlErrors::constraintSyntax();
                }
                d.primaryKey = true;
                d.constraintName = constraintName;
            } else if (acceptKeyword("UNIQUE")) {
                d.unique = true;
                d.constraintName = constraintName;
            } else if (peek().isKeyword("REFERENCES")) {
                columnReference(d, constraintName);
            } else {
                throw SqlErrors::constraintSyntax();
            }
        } else if (peek().isKeyword("REFERENCES")) {
            columnReference(d, std::string());
        } else if (peek().isKeyword("WITH") &&
                   (peek(1).isKeyword("COMPRESSION") || peek(1).isKeyword("COMP"))) {
            advance();
            advance();
        } else {
            break;
        }
    }
    return d;
}

TableConstraint Parser::tableConstraint() {
    TableConstraint c;
    if (!isName()) {
        throw SqlErrors::constraintSyntax();
    }
    c.name = advance().text;
    if (acceptKeyword("PRIMARY")) {
        if (!acceptKeyword("KEY")) {
            throw SqlErrors::constraintSyntax();
        }
        c.primary = true;
    } else if (acceptKeyword("FOREIGN")) {
        if (!acceptKeyword("KEY")) {
            throw SqlErrors::constraintSyntax();
        }
        if (peek().isKeyword("NO") && peek(1).isKeyword("INDEX")) {
            throw SqlErrors::notSupported("FOREIGN KEY NO INDEX");
        }
        c.foreign = true;
    } else if (!acceptKeyword("UNIQUE")) {
        throw SqlErrors::constraintSyntax();
    }
    c.columns = constraintColumns();
    if (c.foreign) {
        references(c);
    }
    return c;
}

std::vector<std::string> Parser::constraintColumns() {
    std::vector<std::string> out;
    if (!acceptSymbol("(")) {
        throw SqlErrors::constraintSyntax();
    }
    do {
        if (!isName()) {
            throw SqlErrors::constraintSyntax();
        }
        out.push_back(advance().text);
    } while (acceptSymbol(","));
    if (!acceptSymbol(")")) {
        throw SqlErrors::constraintSyntax();
    }
    return out;
}

void Parser::references(TableConstraint& c) {
    if (!acceptKeyword("REFERENCES") || !isName()) {
        throw SqlErrors::constraintSyntax();
    }
    c.referencedTable = advance().text;
    if (peek().isSymbol("(")) {
        c.referencedColumns = constraintColumns();
    }
    // ON UPDATE / ON DELETE, each once, in either order.
    bool update = false, remove = false;
    while (acceptKeyword("ON")) {
        bool* cascade = nullptr;
        if (!update && acceptKeyword("UPDATE")) {
            update = true;
            cascade = &c.cascadeUpdate;
        } else if (!remove && acceptKeyword("DELETE")) {
            remove = true;
            cascade = &c.cascadeDelete;
        } else {
            throw SqlErrors::constraintSyntax();
        }
        if (acceptKeyword("CASCADE")) {
            *cascade = true;
        } else if (acceptKeyword("NO")) {
            if (!acceptKeyword("ACTION")) {
                throw SqlErrors::constraintSyntax();
            }
        } else if (peek().isKeyword("SET") && peek(1).isKeyword("NULL")) {
            throw SqlErrors::notSupported("ON UPDATE / ON DELETE SET NULL");
        } else {
            throw SqlErrors::constraintSyntax();
        }
    }
}

void Parser::columnReference(ColumnDefinition& d, const std::string& constraintName) {
    if (d.reference) {
        throw SqlErrors::constraintSyntax();
    }
    TableConstraint c;
    c.name = constraintName;
    c.foreign = true;
    c.columns.push_back(d.column.name);
    references(c);
    if (c.referencedColumns.size() > 1) {
        throw SqlErrors::constraintSyntax();
    }
    d.reference = std::move(c);
}

void Parser::createTable(Statement& st) {
    st.kind = Statement::Kind::CreateTable;
    error_ = &SqlErrors::createTableSyntax;
    st.table = name();
    expectSymbol("(");
    do {
        if (acceptKeyword("CONSTRAINT")) {
            st.constraints.push_back(tableConstraint());
        } else {
            st.columns.push_back(columnDefinition());
        }
    } while (acceptSymbol(","));
    expectSymbol(")");
}

void Parser::createIndex(Statement& st, bool unique) {
    st.kind = Statement::Kind::CreateIndex;
    error_ = &SqlErrors::createIndexSyntax;
    st.index.name = name();
    st.index.unique = unique;
    expectKeyword("ON");
    st.table = name();
    expectSymbol("(");
    do {
        IndexColumnInfo c;
        c.column = name();
        if (acceptKeyword("DESC")) {
            c.descending = true;
        } else {
            acceptKeyword("ASC");
        }
        st.index.columns.push_back(std::move(c));
    } while (acceptSymbol(","));
    expectSymbol(")");
    if (acceptKeyword("WITH")) {
        do {
            if (acceptKeyword("PRIMARY")) {
                st.index.primary = true;
                st.index.unique = true;
            } else if (acceptKeyword("DISALLOW")) {
                expectKeyword("NULL");
                st.index.disallowNulls = true;
            } else if (acceptKeyword("IGNORE")) {
                expectKeyword("NULL");
                st.index.ignoreNulls = true;
            } else {
                fail();
            }
        } while (peek().kind == Token::Kind::Word);
    }
}

void Parser::alterTable(Statement& st) {
    error_ = &SqlErrors::alterTableSyntax;
    expectKeyword("TABLE");
    st.table = name();
    if (acceptKeyword("DROP")) {
        if (acceptKeyword("CONSTRAINT")) {
            st.kind = Statement::Kind::AlterTableDropConstraint;
            TableConstraint c;
            c.name = name();
            st.constraints.push_back(std::move(c));
            return;
        }
        acceptKeyword("COLUMN");
        st.kind = Statement::Kind::AlterTableDropColumn;
        ColumnDefinition c;
        c.column.name = name();
        st.columns.push_back(std::move(c));
        return;
    }
    if (!acceptKeyword("ADD")) {
        if (peek().isKeyword("ALTER")) {
            throw SqlErrors::notSupported("ALTER TABLE other than ADD");
        }
        fail();
    }
    if (acceptKeyword("CONSTRAINT")) {
        st.kind = Statement::Kind::AlterTableAddConstraint;
        st.constraints.push_back(tableConstraint());
        return;
    }
    acceptKeyword("COLUMN");
    st.kind = Statement::Kind::AlterTableAddColumn;
    st.columns.push_back(columnDefinition());
}

void Parser::dropTable(Statement& st) {
    error_ = &SqlErrors::dropSyntax;
    if (acceptKeyword("INDEX")) {
        st.kind = Statement::Kind::DropIndex;
        st.index.name = name();
        expectKeyword("ON");
        st.table = name();
        return;
    }
    expectKeyword("TABLE");
    st.kind = Statement::Kind::DropTable;
    st.table = name();
}

// ---- expressions ------------------------------------------------------------------------

ExpressionPtr Parser::clauseExpression(std::initializer_list<std::string_view> stops,
                                       bool commaStops) {
    exprStart_ = pos_;
    exprStops_.assign(stops.begin(), stops.end());
    exprCommaStops_ = commaStops;
    ExpressionPtr e = orExpr();
    const Token& t = peek();
    bool ok = t.kind == Token::Kind::End || t.isSymbol(";") || (commaStops && t.isSymbol(","));
    for (std::string_view s : exprStops_) {
        if (t.isKeyword(s) || t.isSymbol(s)) {
            ok = true;
        }
    }
    if (!ok) {
        if (t.isSymbol(")")) {
            throw SqlErrors::extraParenthesis(clauseText());
        }
        expressionError();
    }
    return e;
}

void Parser::expressionError() const {
    if (criteria_) {
        throw SqlErrors::criteriaSyntax();
    }
    throw SqlErrors::missingOperator(clauseText());
}

std::string Parser::clauseText() const {
    std::size_t start = tokens_[exprStart_].offset;
    std::size_t end = start;
    int depth = 0;
    for (std::size_t j = exprStart_; j < tokens_.size(); ++j) {
        const Token& t = tokens_[j];
        if (t.kind == Token::Kind::End) {
            break;
        }
        if (t.isSymbol(";")) {
            break;
        }
        if (depth == 0) {
            bool stop = exprCommaStops_ && t.isSymbol(",");
            for (std::string_view s : exprStops_) {
                if (t.isKeyword(s) || (s == ")" && t.isSymbol(")"))) {
                    stop = true;
                }
            }
            if (stop) {
                break;
            }
        }
        if (t.isSymbol("(")) {
            ++depth;
        } else if (t.isSymbol(")")) {
            --depth;
        }
        end = t.offset + t.length;
    }
    return std::string(sql_.substr(start, end - start));
}

namespace {
ExpressionPtr binary(Expression::Op op, ExpressionPtr l, ExpressionPtr r) {
    auto e = Expression::make(Expression::Kind::Binary, op);
    e->args.push_back(std::move(l));
    e->args.push_back(std::move(r));
    return e;
}
} // namespace

ExpressionPtr Parser::orExpr() {
    ExpressionPtr e = xorExpr();
    while (acceptKeyword("OR")) {
        e = binary(Expression::Op::Or, std::move(e), xorExpr());
    }
    return e;
}

ExpressionPtr Parser::xorExpr() {
    ExpressionPtr e = andExpr();
    while (acceptKeyword("XOR")) {
        e = binary(Expression::Op::Xor, std::move(e), andExpr());
    }
    return e;
}

ExpressionPtr Parser::andExpr() {
    ExpressionPtr e = notExpr();
    while (acceptKeyword("AND")) {
        e = binary(Expression::Op::And, std::move(e), notExpr());
    }
    return e;
}

ExpressionPtr Parser::notExpr() {
    if (acceptKeyword("NOT")) {
        auto e = Expression::make(Expression::Kind::Unary, Expression::Op::Not);
        e->args.push_back(notExpr());
        return e;
    }
    return comparison();
}

ExpressionPtr Parser::comparison() {
    ExpressionPtr left = concat();
    for (;;) {
        const Token& t = peek();
        Expression::Op op = Expression::Op::None;
        if (t.isSymbol("=")) {
            op = Expression::Op::Eq;
        } else if (t.isSymbol("<>")) {
            op = Expression::Op::Ne;
        } else if (t.isSymbol("<")) {
            op = Expression::Op::Lt;
        } else if (t.isSymbol("<=")) {
            op = Expression::Op::Le;
        } else if (t.isSymbol(">")) {
            op = Expression::Op::Gt;
        } else if (t.isSymbol(">=")) {
            op = Expression::Op::Ge;
        }
        if (op != Expression::Op::None) {
            advance();
            left = binary(op, std::move(left), concat());
            continue;
        }
        if (t.isKeyword("IS")) {
            advance();
            auto e = Expression::make(Expression::Kind::IsNull);
            e->negated = acceptKeyword("NOT");
            if (!acceptKeyword("NULL")) {
                expressionError();
            }
            e->args.push_back(std::move(left));
            left = std::move(e);
            continue;
        }
        bool negated = false;
        if (t.isKeyword("NOT") && (peek(1).isKeyword("LIKE") || peek(1).isKeyword("IN") ||
                                   peek(1).isKeyword("BETWEEN"))) {
            advance();
            negated = true;
        }
        if (acceptKeyword("LIKE")) {
            auto e = Expression::make(Expression::Kind::Like);
            e->negated = negated;
            e->args.push_back(std::move(left));
            e->args.push_back(concat());
            left = std::move(e);
        } else if (acceptKeyword("IN")) {
            auto e = Expression::make(Expression::Kind::In);
            e->negated = negated;
            e->args.push_back(std::move(left));
            if (!acceptSymbol("(")) {
                expressionError();
            }
            do {
                e->args.push_back(orExpr());
            } while (acceptSymbol(","));
            if (!acceptSymbol(")")) {
                throw SqlErrors::missingBracket(clauseText());
            }
            left = std::move(e);
        } else if (acceptKeyword("BETWEEN")) {
            auto e = Expression::make(Expression::Kind::Between);
            e->negated = negated;
            e->args.push_back(std::move(left));
            e->args.push_back(concat());
            if (!acceptKeyword("AND")) {
                expressionError();
            }
            e->args.push_back(concat());
            left = std::move(e);
        } else {
            break;
        }
    }
    return left;
}

ExpressionPtr Parser::concat() {
    ExpressionPtr e = additive();
    while (acceptSymbol("&")) {
        e = binary(Expression::Op::Concat, std::move(e), additive());
    }
    return e;
}

ExpressionPtr Parser::additive() {
    ExpressionPtr e = modulo();
    for (;;) {
        if (acceptSymbol("+")) {
            e = binary(Expression::Op::Add, std::move(e), modulo());
        } else if (acceptSymbol("-")) {
            e = binary(Expression::Op::Subtract, std::move(e), modulo());
        } else {
            return e;
        }
    }
}

ExpressionPtr Parser::modulo() {
    ExpressionPtr e = intDivide();
    while (acceptKeyword("MOD")) {
        e = binary(Expression::Op::Modulo, std::move(e), intDivide());
    }
    return e;
}

ExpressionPtr Parser::intDivide() {
    ExpressionPtr e = multiplicative();
    while (acceptSymbol("\\")) {
        e = binary(Expression::Op::IntDivide, std::move(e), multiplicative());
    }
    return e;
}

ExpressionPtr Parser::multiplicative() {
    ExpressionPtr e = unary();
    for (;;) {
        if (acceptSymbol("*")) {
            e = binary(Expression::Op::Multiply, std::move(e), unary());
        } else if (acceptSymbol("/")) {
            e = binary(Expression::Op::Divide, std::move(e), unary());
        } else {
            return e;
        }
    }
}

ExpressionPtr Parser::unary() {
    if (acceptSymbol("-")) {
        ExpressionPtr operand = unary();
        if (operand->kind == Expression::Kind::Literal &&
            operand->value.type() == ValueType::Long && operand->value.asInt() != -2147483648LL) {
            operand->value = Value::longInt(static_cast<std::int32_t>(-operand->value.asInt()));
            negateDigits(operand->digits);
            return operand;
        }
        if (operand->kind == Expression::Kind::Literal &&
            operand->value.type() == ValueType::Double) {
            operand->value = Value::real(-operand->value.asDouble());
            negateDigits(operand->digits);
            return operand;
        }
        auto e = Expression::make(Expression::Kind::Unary, Expression::Op::Negate);
        e->args.push_back(std::move(operand));
        return e;
    }
    if (acceptSymbol("+")) {
        return unary();
    }
    return primary();
}

ExpressionPtr Parser::primary() {
    const Token& t = peek();
    switch (t.kind) {
    case Token::Kind::Number: {
        std::string digits = advance().text;
        ExpressionPtr e = Expression::literal(numberLiteral(digits));
        e->digits = std::move(digits);
        return e;
    }
    case Token::Kind::String:
        return Expression::literal(Value::text(advance().text));
    case Token::Kind::Date: {
        auto d = TypeConversion::parseDate(t.text);
        if (!d) {
            if (criteria_) {
                throw SqlErrors::criteriaSyntax();
            }
            throw SqlErrors::badDate(clauseText());
        }
        advance();
        return Expression::literal(Value::date(*d));
    }
    case Token::Kind::BadString:
        if (criteria_) {
            throw SqlErrors::criteriaSyntax();
        }
        throw SqlErrors::badString(clauseText());
    case Token::Kind::BadDate:
        if (criteria_) {
            throw SqlErrors::criteriaSyntax();
        }
        throw SqlErrors::badDate(clauseText());
    case Token::Kind::BadName:
        throw SqlErrors::invalidBracketing("[" + t.text);
    case Token::Kind::Symbol:
        if (t.isSymbol("(")) {
            advance();
            ExpressionPtr e = orExpr();
            if (!acceptSymbol(")")) {
                if (criteria_) {
                    throw SqlErrors::criteriaSyntax();
                }
                throw SqlErrors::missingBracket(clauseText());
            }
            return e;
        }
        expressionError();
    case Token::Kind::End:
        expressionError();
    case Token::Kind::Word:
    case Token::Kind::Name:
        break;
    }
    if (t.kind == Token::Kind::Word) {
        if (t.isKeyword("NULL")) {
            advance();
            return Expression::literal(Value::null());
        }
        if (t.isKeyword("TRUE") || t.isKeyword("YES")) {
            advance();
            return Expression::literal(Value::boolean(true));
        }
        if (t.isKeyword("FALSE") || t.isKeyword("NO")) {
            advance();
            return Expression::literal(Value::boolean(false));
        }
        if (reserved(t)) {
            expressionError();
        }
        if (peek(1).isSymbol("(")) {
            throw SqlErrors::undefinedFunction(t.text);
        }
    }
    auto e = Expression::make(Expression::Kind::Column);
    e->name = advance().text;
    if (peek().isSymbol(".") &&
        (peek(1).kind == Token::Kind::Name || peek(1).kind == Token::Kind::Word)) {
        advance();
        e->qualifier = std::move(e->name);
        e->name = advance().text;
    }
    return e;
}

} // namespace corvane::sql
