#pragma once

#include <stdexcept>
#include <string>

namespace corvane {

// The engine's error numbers, as Jet numbers them where a user would meet them.
namespace err {
inline constexpr int NoCurrentRecord = 3021;
inline constexpr int DuplicateKey = 3022;
inline constexpr int FileNotFound = 3024;
inline constexpr int ReadOnlyDatabase = 3027;
inline constexpr int TableExists = 3010;
inline constexpr int DatabaseExists = 3204;
inline constexpr int InvalidPath = 3044;
inline constexpr int FileInUse = 3045;
inline constexpr int CorruptDatabase = 3049;
inline constexpr int CannotLock = 3050;
inline constexpr int CannotOpenFile = 3051;
inline constexpr int SyntaxError = 3075;
inline constexpr int TableNotFound = 3078;
inline constexpr int InvalidName = 3125;
inline constexpr int SyntaxErrorInsert = 3134;
inline constexpr int SyntaxErrorFrom = 3131;
inline constexpr int SyntaxErrorSelect = 3141;
inline constexpr int SyntaxErrorUpdate = 3144;
inline constexpr int FieldTooSmall = 3163;
inline constexpr int FieldDefinedTwice = 3191;
inline constexpr int RelatedRecords = 3200;
inline constexpr int RelatedRecordRequired = 3201;
inline constexpr int ItemNotFound = 3265;
inline constexpr int SyntaxErrorDdl = 3290;
inline constexpr int FieldRequired = 3314;
inline constexpr int ZeroLengthNotAllowed = 3315;
inline constexpr int UnrecognizedFormat = 3343;
inline constexpr int TypeMismatch = 3464;
inline constexpr int TooFewParameters = 3061;
inline constexpr int PasswordProtected = 3031;
inline constexpr int NotSupported = 3251;
inline constexpr int UnsupportedWrite = 3252;
inline constexpr int IoError = 3040;
// Jet SQL: statements, names, conversions and constraints.
inline constexpr int IndexNullKey = 3058;
inline constexpr int CannotExecuteSelect = 3065;
inline constexpr int UnknownName = 3070;
inline constexpr int SyntaxErrorCriteria = 3077;
inline constexpr int UndefinedFunction = 3085;
inline constexpr int AmbiguousField = 3079;
inline constexpr int InvalidBracketing = 3126;
inline constexpr int UnknownInsertField = 3127;
inline constexpr int InvalidStatement = 3129;
inline constexpr int SyntaxErrorJoin = 3135;
inline constexpr int SyntaxErrorOrderBy = 3138;
inline constexpr int CharactersAfterEnd = 3142;
inline constexpr int OutputTableNotFound = 3192;
inline constexpr int PrimaryKeyExists = 3283;
inline constexpr int SyntaxErrorConstraint = 3289;
inline constexpr int SyntaxErrorCreateIndex = 3291;
inline constexpr int SyntaxErrorFieldDefinition = 3292;
inline constexpr int SyntaxErrorAlterTable = 3293;
inline constexpr int SyntaxErrorDropTable = 3295;
inline constexpr int ValueCountMismatch = 3346;
inline constexpr int NumericOverflow = 3349;
inline constexpr int IndexExists = 3375;
inline constexpr int TableDoesNotExist = 3376;
inline constexpr int NoSuchIndex = 3377;
inline constexpr int FieldInIndex = 3280;
inline constexpr int IndexInRelationship = 3303;
inline constexpr int FieldExists = 3380;
// Relationships.
inline constexpr int RelationFieldsMismatch = 3368;
inline constexpr int ConstraintNotFound = 3371;
inline constexpr int NoPrimaryKeyReferenced = 3373;
inline constexpr int RelationshipExists = 3378;
inline constexpr int IntegrityViolation = 3379;
inline constexpr int InvalidRelationField = 3409;
inline constexpr int NoUniqueIndex = 3609;
// Writing rows.
inline constexpr int RecordTooLarge = 3047;
inline constexpr int DatabaseFull = 3001; // the file would pass 2 GB
// Recordsets and object handles.
inline constexpr int UpdateWithoutEdit = 3020;
inline constexpr int RecordDeleted = 3167;
inline constexpr int InvalidOperation = 3219;
inline constexpr int NoFieldDefined = 3264;
inline constexpr int ObjectInvalid = 3420;
} // namespace err

// An error raised by the engine: the engine's number and a clear text.
class DbError : public std::runtime_error {
public:
    DbError(int number, const std::string& text) : std::runtime_error(text), number_(number) {}

    int number() const { return number_; }
    std::string text() const { return what(); }

private:
    int number_;
};

} // namespace corvane
