/*
 * Two sets of integer codes with ranges that do not overlap, -103 to 1 and 1001 to 1016, so a bare
 * int still shows which set it came from.
 */
#ifndef QUILLON_RESULTCODES_H
#define QUILLON_RESULTCODES_H

// Result and error codes of the library.
enum enReturnValue
{
    ERV_SUCC = 0,
    // The one failure above zero: a test for negative values misses it, a comparison with ERV_SUCC
    // does not.
    ERV_FAIL = 1,
    ERV_PARAM_ERROR = -2,
    ERV_PARAM_SIZE_ERROR = -3,
    ERV_URL_EMPTY_ERROR = -4,
    ERV_TIMEOUT_ERROR = -5,
    ERV_JSON_ERROR = -101,
    ERV_JSON_NOCODE_ERROR = -102,
    ERV_JSON_OBJECT_ERROR = -103
};

// The database service's own error codes.
enum enExceptionEnum
{
    // Numbers are written out, so adding or reordering entries shifts no other code.
    EEE_UserNotFound = 1001,
    EEE_UserIsLocked = 1002,
    EEE_PasswordMismatch = 1003,
    EEE_PasswordRequired = 1004,
    EEE_DbServerNotFound = 1005,
    EEE_TokenRequired = 1006,
    EEE_TokenInvalid = 1007,
    EEE_ModelError = 1008,
    EEE_OpNameRequired = 1009,
    EEE_OpNameInvalid = 1010,
    EEE_ParamListFormatError = 1011,
    EEE_EnumParseError = 1012,
    EEE_ClientTypeMisMatch = 1013,
    EEE_ClientTypeForbidden = 1014,
    EEE_RequireTokenValidation = 1015,
    EEE_OnlyAdminUserLogin = 1016
};

#endif
