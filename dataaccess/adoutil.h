// The ADO driver's utility layer: error capture and tests, object creation
// and table look-up, type maps and variant conversions, provider properties
// and column attributes, and the choice of provider for a connection string.
#ifndef ADOUTIL_H
#define ADOUTIL_H

#include "dataaccess/datado.h"

#include <string>

// ---- error capture ----
void ADOUTIL_CaptureComError(const ado::ComError &e, dbstate *st);
void ADOUTIL_CaptureFromConnection(const ado::ComError &e, dbstate *st, const ado::ConnectionPtr &conn);
void ADOUTIL_CaptureConnectionError(dbstate *st);
void ADOUTIL_CaptureConnectionDescription(dbstate *st);
void ADOUTIL_StoreErrorFields(const ado::ErrorPtr &err, dbstate *st);
void ADOUTIL_StoreErrorDescription(const ado::ErrorPtr &err, dbstate *st);
void ADOUTIL_StoreErrorHelp(const ado::ErrorPtr &err, dbstate *st);
void ADOUTIL_SetDescription(dbstate *st, const char *text);
void ADOUTIL_GetErrorDescription(const ado::ErrorPtr &err, std::string &out);
void ADOUTIL_FormatComError(const ado::ComError &e, std::string &out);
void ADOUTIL_LogComError(const ado::ComError &e);
void ADOUTIL_LogErrors(const ado::ErrorsPtr &errors);

int ADOUTIL_JetErrorNumber(const char *source, const char *sqlState, long *out);
int ADOUTIL_OdbcErrorNumber(const char *source, int32_t code, long *out);
int ADOUTIL_GetJetError(ado::ConnectionPtr conn, long *out);
int ADOUTIL_GetOdbcError(ado::ConnectionPtr conn, long *out);
int ADOUTIL_IsJetError(ado::ConnectionPtr conn, long number);
int ADOUTIL_IsOdbcError(ado::ConnectionPtr conn, long number);
int ADOUTIL_IsFileNotFound(ado::ConnectionPtr conn);
int ADOUTIL_IsCancelled(ado::ConnectionPtr conn);
int ADOUTIL_IsFieldTooSmall(ado::ConnectionPtr conn);
int ADOUTIL_IsNumericOverflow(ado::ConnectionPtr conn);

// ---- objects, look-up, names ----
void ADOUTIL_CreateConnection(ado::ConnectionPtr &out);
void ADOUTIL_CreateRecordset(ado::RecordsetPtr &out);
void ADOUTIL_CreateCatalog(ado::CatalogPtr &out);
void ADOUTIL_CreateTable(ado::TablePtr &out);
void ADOUTIL_CreateColumn(ado::ColumnPtr &out);
void ADOUTIL_CreateIndex(ado::IndexPtr &out);
int ADOUTIL_OpenTableRecordset(ado::ConnectionPtr conn, const char *table, int random, ado::RecordsetPtr &out);
// Brackets a name holding anything but letters, digits and '_' ("]"
// inside is doubled, so the provider reads the name back whole).
std::string ADOUTIL_QuoteName(const char *name);
// Brackets every name: the form for names in the driver's own statements.
std::string ADOUTIL_QuoteIdentifier(const char *name);
int ADOUTIL_TableExists(ado::TablesPtr tables, const char *name);
int ADOUTIL_IsOnlyTable(ado::TablesPtr tables, const char *name);
// The path, or its directory when it ends with ext (cut at the last '/'
// or '\').
std::string ADOUTIL_DirectoryOf(const char *path, const char *ext);
// The provider a connection string asks for ("Provider=..."), else the
// ODBC provider.
std::string ADOUTIL_ProviderFor(const std::string &connectionString);
// A connection string with the values of its password items masked.
std::string ADOUTIL_MaskSecrets(const std::string &connectionString);

// ---- type maps and variants ----
uint8_t ADOUTIL_FieldTypeFromAdo(int32_t adoType);
int32_t ADOUTIL_AdoTypeFromField(uint8_t fieldType);
const char *ADOUTIL_VariantTypeName(uint16_t vt);
int ADOUTIL_VariantToInt(char *err, size_t errSize, int32_t adoType, const ado::Variant &v, int *out);
int ADOUTIL_VariantToBool(char *err, size_t errSize, int32_t adoType, const ado::Variant &v, int *out);
int16_t ADOUTIL_ToVariantBool(int b);
int ADOUTIL_FromVariantBool(int16_t b);

// ---- properties and column attributes ----
enum AdoPropertySet { ADO_PS_AUTOINCREMENT, ADO_PS_NULLABLE, ADO_PS_ALLOWZEROLENGTH, ADO_PS_SEED, ADO_PS_INCREMENT };
int ADOUTIL_AccessProperty(char *err, size_t errSize, ado::PropertiesPtr props, AdoPropertySet set, int doSet,
                           int *value);
int ADOUTIL_GetBoolProperty(char *err, size_t errSize, ado::PropertyPtr p, int *out);
int ADOUTIL_SetBoolProperty(char *err, size_t errSize, ado::PropertyPtr p, int value);
int ADOUTIL_GetIntProperty(char *err, size_t errSize, ado::PropertyPtr p, int *out);
int ADOUTIL_SetIntProperty(char *err, size_t errSize, ado::PropertyPtr p, int32_t value);
int ADOUTIL_GetColumnAutoIncrement(char *err, size_t errSize, ado::ColumnPtr c, int *out);
int ADOUTIL_SetColumnAutoIncrement(char *err, size_t errSize, ado::ColumnPtr c, int value);
int ADOUTIL_GetColumnNullable(char *err, size_t errSize, ado::ColumnPtr c, int *out);
int ADOUTIL_GetColumnAllowZeroLength(char *err, size_t errSize, ado::ColumnPtr c, int *out);
int ADOUTIL_SetColumnAllowZeroLength(char *err, size_t errSize, ado::ColumnPtr c, int value);
int ADOUTIL_SetColumnSeed(char *err, size_t errSize, ado::ColumnPtr c, int value);
int ADOUTIL_SetColumnIncrement(char *err, size_t errSize, ado::ColumnPtr c, int value);
int ADOUTIL_GetColumnRequired(char *err, size_t errSize, ado::ColumnPtr c, int *out);
int ADOUTIL_SetColumnRequired(char *err, size_t errSize, ado::ColumnPtr c, int value);

#endif
