#pragma once

#include "core/DbError.h"

#include <string>
#include <string_view>

namespace corvane::sql {

// The engine's errors with the texts Jet gives them.
class SqlErrors {
public:
    static DbError missingOperator(std::string_view expression);
    static DbError badString(std::string_view expression);
    static DbError badDate(std::string_view expression);
    static DbError missingBracket(std::string_view expression);
    static DbError extraParenthesis(std::string_view expression);
    static DbError invalidBracketing(std::string_view name);
    static DbError criteriaSyntax();
    static DbError undefinedFunction(std::string_view name);
    static DbError unknownName(std::string_view name);
    static DbError outputTableNotFound(std::string_view table);
    static DbError invalidStatement();
    static DbError afterEnd();
    static DbError selectSyntax();
    static DbError fromSyntax();
    static DbError joinSyntax();
    static DbError orderBySyntax();
    static DbError insertSyntax();
    static DbError updateSyntax();
    static DbError createTableSyntax();
    static DbError createIndexSyntax();
    static DbError constraintSyntax();
    static DbError fieldDefinitionSyntax();
    static DbError alterTableSyntax();
    static DbError dropSyntax();
    static DbError typeMismatch();
    static DbError tooFewParameters(int expected);
    static DbError inputTableNotFound(std::string_view table);
    static DbError tableDoesNotExist(std::string_view table);
    static DbError tableExists(std::string_view table);
    static DbError fieldExists(std::string_view field, std::string_view table);
    static DbError fieldDefinedTwice();
    static DbError indexExists(std::string_view table, std::string_view index);
    static DbError primaryKeyExists();
    static DbError ambiguousField(std::string_view field);
    static DbError unknownInsertField(std::string_view field);
    static DbError valueCountMismatch();
    static DbError fieldTooSmall();
    static DbError numericOverflow();
    static DbError duplicateKey();
    static DbError nullInIndex();
    static DbError fieldRequired(std::string_view table, std::string_view field);
    static DbError zeroLength(std::string_view table, std::string_view field);
    static DbError cannotExecuteSelect();
    static DbError notSupported(std::string_view what);
    static DbError itemNotFound();
    static DbError relatedRecords(std::string_view childTable);
    static DbError relatedRecordRequired(std::string_view parentTable);
    static DbError relationFieldsMismatch();
    static DbError constraintNotFound();
    static DbError noPrimaryKeyReferenced(std::string_view table);
    static DbError relationshipExists(std::string_view name);
    static DbError integrityViolation(std::string_view child, std::string_view parent);
    static DbError invalidRelationField(std::string_view field);
    static DbError noUniqueIndex();
    static DbError inRelationship();
};

} // namespace corvane::sql
