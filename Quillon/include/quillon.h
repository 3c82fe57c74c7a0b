/*
 * Quillon: a database behind an HTTP/JSON web service, reached through plain C calls.
 *
 * Conventions of every export:
 *  - Text arguments are NUL-terminated UTF-8. Results are copied into the caller's
 *    buffer as raw UTF-8 bytes WITHOUT a terminating zero: clear the buffer before the
 *    call. Where a call needs the buffer strictly larger than the result, a cleared
 *    buffer always ends up zero-terminated.
 *  - Each call is one blocking exchange on the caller's thread, waiting in a local Qt
 *    event loop: the host must have created its Qt application object first.
 *  - Re-entry is safe: a call made while another call waits on the same thread (from a
 *    host timer, a progress function or another event handler) runs to its end inside
 *    that wait and returns its own result; the waiting call returns after it, with its
 *    own result. While an HTTP call waits, the user's clicks and keys are held back
 *    until it returns (DBDoInterfaceEx can deliver them).
 *  - Database calls return 0 on success, -1 before DBInit has started the module,
 *    and otherwise the code of the failure, whose message DBGetLastError reads.
 *  - No call throws or crashes on bad arguments; an internal fault returns 1
 *    (0 for the calls whose result is a byte count).
 *  - A request with a body (login, database calls) reaches the service at most once:
 *    when the connection ends before the answer, the call fails (code 2) and the
 *    request is not sent again. The address's login goes with it as Basic
 *    credentials, and a 401 is its answer (code 204) rather than a second send with
 *    the login. Requests without a body (DBInit's probe,
 *    the directory queries, the HTTP file calls) change nothing on the service and may
 *    be sent up to three more times when the connection ends before the answer.
 *
 * Codes: 1 failure, -2 bad argument, -3 buffer missing, under 16 bytes or too small,
 * -4 no service address, -5 time-out, -101 answer not JSON, -102 answer without
 * "code", -103 answer not a JSON object, 1001..1016 the service's own codes, other
 * positive values network error codes of the HTTP layer.
 */
#ifndef QUILLON_H
#define QUILLON_H

/* QUILLON_VERSION_MAJOR, _MINOR, _PATCH and QUILLON_VERSION_STRING ("1.0.0"). */
#include "quillonversion.h"

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#if defined(QUILLON_BUILDING)
#define QUILLON_API __declspec(dllexport)
#elif defined(QUILLON_STATIC)
/* Linked from the objects into the same program, not through the DLL. */
#define QUILLON_API
#else
#define QUILLON_API __declspec(dllimport)
#endif
#else
#define QUILLON_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
class QWidget;
extern "C" {
#else
typedef struct QWidget QWidget;
#endif

/* Host function called once while a slow request is under way (DBDoProgressInterface). */
typedef void (*FunShowProgress)(QWidget*);

/* --- Module, address and errors ------------------------------------------------ */

/* Starts the module on first use (loads the log library, creates the client), then
 * binds the service address: appends "/" when missing and probes "getserverlist".
 * 0 bound; 1 failed (details in DBGetLastError); -1 no client. Call again to re-bind. */
QUILLON_API int DBInit(const char* lpUrl);

/* Time-out of each service exchange in ms (default 10000; 0 or less: none).
 * Needs DBInit. Returns 1 when the stored value is not 0, 0 when it is 0, -1 before DBInit. */
QUILLON_API int SetHttpTimeOut(int nTimeout);

/* Copies the last failure's message (UTF-8, no terminator; up to nLen bytes) and its code.
 * 0 copied; 1 no message stored, null pointer, or message longer than nLen. No DBInit needed. */
QUILLON_API int DBGetLastError(char* pError, int nLen, int* nErrorCode);

/* As DBGetLastError; returns the code when the message was copied, else 0. */
QUILLON_API int DBGetLastErrorEx(char* pError, int nLen);

/* --- Directory queries (need DBInit) ---------------------------------------------
 * Each copies the service's answer byte for byte; the buffer must be larger than it. */

/* GET "getserverlist". Buffer of at least 16 bytes. */
QUILLON_API int DBGetServerList(char* pszList, int nSize);
/* GET "<serid>/info" with the token in the "Token" header (sent only when not empty).
 * Any positive buffer size; null pointers or nSize <= 0 give -2. */
QUILLON_API int DBGetServerInfo(const char* pSerid, const char* pszUserToken, char* pServerInfo, int nSize);
/* GET "<serid>/getchannels". Buffer of at least 16 bytes. */
QUILLON_API int DBGetChannelList(const char* pSerid, char* pszList, int nSize);
/* GET "<serid>/info/" with the token. Buffer of at least 16 bytes. */
QUILLON_API int DoGetDBInfo(const char* strSerid, const char* strtoken, char* pDBInfo, int nsize);

/* --- Login (needs DBInit) ---------------------------------------------------------
 * POST {"clientIp": pLocalIP or "127.0.0.1"} to "<serid>/<type>/login" and copies the
 * answer's "token". Buffer of at least 16 bytes and larger than the token.
 * 0 copied; 1 the service said "code" 0 but gave no token; else the failure code. */
QUILLON_API int DBLogin(const char* pLocalIP, const char* pSerid, const char* CType, char* pszUserToken, int nSize);

/* --- Database operations (need DBInit) --------------------------------------------
 * nOperatorType: 1 Select, 2 Update, 3 Delete, 4 Insert, 5 Procedure, 6 Batch,
 * 7 BatchTransaction; any other value goes to Select. strParamXml is posted unchanged
 * to "<serid>/<type>/<operation>" with the token in the "Token" header. On an answer
 * whose "code" is 0 the whole answer is copied into strRetXml, which must be at least
 * 16 bytes and larger than the answer. The request reaches the service at most once. */
QUILLON_API int DBDoInterface(const char* strSerid, const char* strtype, const char* strtoken, int nOperatorType,
                              const char* strParamXml, char* strRetXml, int nSize);
/* As DBDoInterface; sync 0 keeps the host's windows usable while waiting. */
QUILLON_API int DBDoInterfaceEx(const char* strSerid, const char* strtype, const char* strtoken, int nOperatorType,
                                const char* strParamXml, char* strRetXml, int nSize, bool sync);
/* As DBDoInterface; calls showprogress(progress) once when the request has run two
 * whole seconds (never after a time-out). Either pointer may be null. */
QUILLON_API int DBDoProgressInterface(const char* strSerid, const char* strtype, const char* strtoken,
                                      int nOperatorType, const char* strParamXml, char* strRetXml, int nSize,
                                      QWidget* progress, FunShowProgress showprogress);

/* --- HTTP files (no DBInit needed; fixed 10000 ms time-out) ----------------------- */

/* HEAD request; the Content-Length value, 0 on any failure. Address must start with "http". */
QUILLON_API int64_t DoGetHttpFileSize(const char* pHttAddr);
/* GET request; the number of bytes copied (buffer of at least 16 bytes and larger than
 * the body), 0 on any failure. */
QUILLON_API int64_t DoGetHttpFileContent(const char* pHttAddr, char* pszContent, int nsize);

/* --- FTP through Qt (no DBInit needed): credentials in the address's user info ----
 * 0 uploaded, 1 failed (reason in the log only). */
QUILLON_API int DoUploadFtpFile(const char* pszLocalFilePath, const char* pszFtpFilePath);
QUILLON_API int DoUploadFtpFileContent(const char* pszFileContent, int nSize, const char* pszFtpFilePath);

/* --- FTP through libcurl (no DBInit needed): separate user and password; 30 s bound;
 * missing remote directories are created. 0 done, 1 failed (reason in the log only). */
QUILLON_API int DoCurlDeleteFtpFile(const char* user, const char* pwd, const char* pszFtpFile);
QUILLON_API int DoCurlUploadFtpFile(const char* user, const char* pwd, const char* pszLocalFilePath,
                                    const char* pszFtpFile);
QUILLON_API int DoCurlUploadFtpFileContent(const char* user, const char* pwd, const char* pszFileContent, int nSize,
                                           const char* pszFtpFile);

/* --- Text (no DBInit needed) -------------------------------------------------------
 * Pinyin initials: each ideograph U+4E00..U+9FA5 becomes its capital initial, all else
 * passes through. nsize at least 9 and larger than the result. 0 copied, 1 failed. */
QUILLON_API int DoWord2Pyjc(const char* pszWord, char* pszContent, int nsize);

#ifdef __cplusplus
}
#endif

#endif
