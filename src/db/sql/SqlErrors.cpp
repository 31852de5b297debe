#include "db/sql/SqlErrors.h"

namespace corvane::sql {

namespace {
std::string quoted(std::string_view s) {
    return "'" + std::string(s) + "'";
}
} // namespace

DbError SqlErrors::missingOperator(std::string_view e) {
    return DbError(err::SyntaxError,
                   "Syntax error (missing operator) in query expression " + quoted(e) + ".");
}
DbError SqlErrors::badString(std::string_view e) {
    return DbError(err::SyntaxError,
                   "Syntax error in string in query expression " + quoted(e) + ".");
}
DbError SqlErrors::badDate(std::string_view e) {
    return DbError(err::SyntaxError, "Syntax error in date in query expression " + quoted(e) + ".");
}
DbError SqlErrors::missingBracket(std::string_view e) {
    return DbError(err::SyntaxError,
                   "Missing ), ], or Item in query expression " + quoted(e) + ".");
}
DbError SqlErrors::extraParenthesis(std::string_view e) {
    return DbError(err::SyntaxError, "Extra ) in query expression " + quoted(e) + ".");
}
DbError SqlErrors::invalidBracketing(std::string_view name) {
    return DbError(err::InvalidBracketing, "Invalid bracketing of name " + quoted(name) + ".");
}
DbError SqlErrors::criteriaSyntax() {
    return DbError(err::SyntaxErrorCriteria, "Syntax error (missing operator) in expression.");
}
DbError SqlErrors::undefinedFunction(std::string_view name) {
    return DbError(err::UndefinedFunction,
                   "Undefined function " + quoted(name) + " in expression.");
}
DbError SqlErrors::unknownName(std::string_view name) {
    return DbError(err::UnknownName, "The Microsoft Jet database engine does not recognize " +
                                         quoted(name) + " as a valid field name or expression.");
}
DbError SqlErrors::outputTableNotFound(std::string_view table) {
    return DbError(err::OutputTableNotFound, "Could not find output table " + quoted(table) + ".");
}
DbError SqlErrors::invalidStatement() {
    return DbError(err::InvalidStatement, "Invalid SQL statement; expected 'DELETE', 'INSERT', "
                                          "'PROCEDURE', 'SELECT', or 'UPDATE'.");
}
DbError SqlErrors::afterEnd() {
    return DbError(err::CharactersAfterEnd, "Characters found after end of SQL statement.");
}
DbError SqlErrors::selectSyntax() {
    return DbError(err::SyntaxErrorSelect,
                   "The SELECT statement includes a reserved word or an argument name that is "
                   "misspelled or missing, or the punctuation is incorrect.");
}
DbError SqlErrors::fromSyntax() {
    return DbError(err::SyntaxErrorFrom, "Syntax error in FROM clause.");
}
DbError SqlErrors::joinSyntax() {
    return DbError(err::SyntaxErrorJoin, "Syntax error in JOIN operation.");
}
DbError SqlErrors::orderBySyntax() {
    return DbError(err::SyntaxErrorOrderBy, "Syntax error in ORDER BY clause.");
}
DbError SqlErrors::insertSyntax() {
    return DbError(err::SyntaxErrorInsert, "Syntax error in INSERT INTO statement.");
}
DbError SqlErrors::updateSyntax() {
    return DbError(err::SyntaxErrorUpdate, "Syntax error in UPDATE statement.");
}
DbError SqlErrors::createTableSyntax() {
    return DbError(err::SyntaxErrorDdl, "Syntax error in CREATE TABLE statement.");
}
DbError SqlErrors::createIndexSyntax() {
    return DbError(err::SyntaxErrorCreateIndex, "Syntax error in CREATE INDEX statement.");
}
DbError SqlErrors::constraintSyntax() {
    return DbError(err::SyntaxErrorConstraint, "Syntax error in CONSTRAINT clause.");
}
DbError SqlErrors::fieldDefinitionSyntax() {
    return DbError(err::SyntaxErrorFieldDefinition, "Syntax error in field definition.");
}
DbError SqlErrors::alterTableSyntax() {
    return DbError(err::SyntaxErrorAlterTable, "Syntax error in ALTER TABLE statement.");
}
DbError SqlErrors::dropSyntax() {
    return DbError(err::SyntaxErrorDropTable,
                   "Syntax error in DROP TABLE or DROP INDEX statement.");
}
DbError SqlErrors::typeMismatch() {
    return DbError(err::TypeMismatch, "Data type mismatch in criteria expression.");
}
DbError SqlErrors::tooFewParameters(int expected) {
    return DbError(err::TooFewParameters,
                   "Too few parameters. Expected " + std::to_string(expected) + ".");
}
DbError SqlErrors::inputTableNotFound(std::string_view t) {
    return DbError(err::TableNotFound, "The Microsoft Jet database engine cannot find the input "
                                       "table or query " +
                                           quoted(t) +
                                           ". Make sure it exists and that its name is spelled "
                                           "correctly.");
}
DbError SqlErrors::tableDoesNotExist(std::string_view t) {
    return DbError(err::TableDoesNotExist, "Table " + quoted(t) + " does not exist.");
}
DbError SqlErrors::tableExists(std::string_view t) {
    return DbError(err::TableExists, "Table " + quoted(t) + " already exists.");
}
DbError SqlErrors::fieldExists(std::string_view f, std::string_view t) {
    return DbError(err::FieldExists,
                   "Field " + quoted(f) + " already exists in table " + quoted(t) + ".");
}
DbError SqlErrors::fieldDefinedTwice() {
    return DbError(err::FieldDefinedTwice, "Cannot define field more than once.");
}
DbError SqlErrors::indexExists(std::string_view t, std::string_view i) {
    return DbError(err::IndexExists,
                   "Table " + quoted(t) + " already has an index named " + quoted(i) + ".");
}
DbError SqlErrors::primaryKeyExists() {
    return DbError(err::PrimaryKeyExists, "Primary key already exists.");
}
DbError SqlErrors::ambiguousField(std::string_view f) {
    return DbError(err::AmbiguousField, "The specified field " + quoted(f) +
                                            " could refer to more than one table listed in the "
                                            "FROM clause of your SQL statement.");
}
DbError SqlErrors::unknownInsertField(std::string_view f) {
    return DbError(
        err::UnknownInsertField,
        "The INSERT INTO statement contains the following unknown field name: " + quoted(f) +
            ". Make sure you have typed the name correctly, and try the "
            "operation again.");
}
DbError SqlErrors::valueCountMismatch() {
    return DbError(err::ValueCountMismatch,
                   "Number of query values and destination fields are not the same.");
}
DbError SqlErrors::fieldTooSmall() {
    return DbError(err::FieldTooSmall, "The field is too small to accept the amount of data you "
                                       "attempted to add. Try inserting or pasting less data.");
}
DbError SqlErrors::numericOverflow() {
    return DbError(err::NumericOverflow, "Numeric field overflow.");
}
DbError SqlErrors::duplicateKey() {
    return DbError(err::DuplicateKey,
                   "The changes you requested to the table were not successful because they "
                   "would create duplicate values in the index, primary key, or relationship. "
                   "Change the data in the field or fields that contain duplicate data, remove "
                   "the index, or redefine the index to permit duplicate entries and try again.");
}
DbError SqlErrors::nullInIndex() {
    return DbError(err::IndexNullKey, "Index or primary key cannot contain a Null value.");
}
DbError SqlErrors::fieldRequired(std::string_view t, std::string_view f) {
    return DbError(err::FieldRequired,
                   "The field '" + std::string(t) + "." + std::string(f) +
                       "' cannot contain a Null value because the Required property for this "
                       "field is set to True. Enter a value in this field.");
}
DbError SqlErrors::zeroLength(std::string_view t, std::string_view f) {
    return DbError(err::ZeroLengthNotAllowed, "Field '" + std::string(t) + "." + std::string(f) +
                                                  "' cannot be a zero-length string.");
}
DbError SqlErrors::cannotExecuteSelect() {
    return DbError(err::CannotExecuteSelect, "Cannot execute a select query.");
}
DbError SqlErrors::notSupported(std::string_view what) {
    return DbError(err::NotSupported, "Operation is not supported: " + std::string(what) + ".");
}
DbError SqlErrors::relatedRecords(std::string_view childTable) {
    return DbError(err::RelatedRecords, "The record cannot be deleted or changed because table '" +
                                            std::string(childTable) +
                                            "' includes related records.");
}
DbError SqlErrors::relatedRecordRequired(std::string_view parentTable) {
    return DbError(err::RelatedRecordRequired,
                   "You cannot add or change a record because a related record is required in "
                   "table '" +
                       std::string(parentTable) + "'.");
}
DbError SqlErrors::itemNotFound() {
    return DbError(err::ItemNotFound, "Item not found in this collection.");
}

DbError SqlErrors::relationFieldsMismatch() {
    return DbError(err::RelationFieldsMismatch,
                   "Relationship must be on the same number of fields with the same data types.");
}
DbError SqlErrors::constraintNotFound() {
    return DbError(err::ConstraintNotFound, "Cannot find table or constraint.");
}
DbError SqlErrors::noPrimaryKeyReferenced(std::string_view t) {
    return DbError(err::NoPrimaryKeyReferenced, "Cannot create relationship. Referenced table " +
                                                    quoted(t) + " does not have a primary key.");
}
DbError SqlErrors::relationshipExists(std::string_view name) {
    return DbError(err::RelationshipExists, "There is already a relationship named " +
                                                quoted(name) + " in the current database.");
}
DbError SqlErrors::integrityViolation(std::string_view child, std::string_view parent) {
    return DbError(err::IntegrityViolation,
                   "Cannot create relationships to enforce referential integrity. Existing data "
                   "in table " +
                       quoted(child) + " violates referential integrity rules with related table " +
                       quoted(parent) + ".");
}
DbError SqlErrors::invalidRelationField(std::string_view field) {
    return DbError(err::InvalidRelationField, "Invalid field name " + quoted(field) +
                                                  " in definition of index or relationship.");
}
DbError SqlErrors::noUniqueIndex() {
    return DbError(err::NoUniqueIndex,
                   "No unique index found for the referenced field of the primary table.");
}
DbError SqlErrors::inRelationship() {
    return DbError(err::IndexInRelationship,
                   "Cannot delete this index or table. It is either the current index or is used "
                   "in a relationship.");
}

} // namespace corvane::sql
