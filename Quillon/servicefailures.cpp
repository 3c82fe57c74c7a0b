/*
 * Resolves an operation and a fault to a code and a text through one constant table and hands the
 * result to LastError. A lookup tries the operation's own row first and then the shared one under
 * Any, so a special wording overrides the common one without extra code. Beside the table stands
 * the order of argument checks per operation, and RowsOf joins the two into one list. A fault
 * added to a check list therefore needs a row as well, own or shared.
 */
#include "servicefailures.h"

#include "lasterror.h"
#include "resultcodes.h"

#include <map>

namespace
{
using Op = ServiceFailures::Operation;
using F = ServiceFailures::Fault;

// Callers compare these texts byte for byte, the odd ones too.
const ServiceFailures::stRow kRows[] = {
    {Op::Any, F::SeridEmpty, ERV_PARAM_ERROR, "传入服务id为空!"},
    {Op::Any, F::ClientTypeEmpty, ERV_PARAM_ERROR, "传入客户端类型为空!"},
    {Op::Any, F::TokenEmpty, ERV_PARAM_ERROR, "传入token为空!"},
    {Op::Any, F::BufferUnder16, ERV_PARAM_SIZE_ERROR, "内存地址小于16!"},
    {Op::Any, F::TokenChars, ERV_PARAM_ERROR, "传入token含有非法字符!"},
    {Op::Any, F::SeridInvalid, ERV_PARAM_ERROR, "传入服务id非法!"},
    {Op::Any, F::ClientTypeInvalid, ERV_PARAM_ERROR, "传入客户端类型非法!"},

    {Op::Init, F::UrlEmpty, ERV_URL_EMPTY_ERROR, "初始化失败，传入服务地址为空!"},
    {Op::Init, F::Timeout, ERV_TIMEOUT_ERROR, "初始化失败，连接超时!"},
    {Op::Init, F::Failed, 0, "初始化失败"},

    {Op::ServiceList, F::Unbound, ERV_URL_EMPTY_ERROR, "获取服务失败，未初始化服务地址!"},
    {Op::ServiceList, F::BufferUnder16, ERV_PARAM_SIZE_ERROR, "获取服务失败，内存地址小于16!"},
    {Op::ServiceList, F::Timeout, ERV_TIMEOUT_ERROR, "获取服务失败，连接超时!"},
    {Op::ServiceList, F::Failed, 0, "获取服务失败"},
    {Op::ServiceList, F::TooSmall, ERV_PARAM_SIZE_ERROR, "获取服务失败，内存地址太小(%1<=%2)!"},

    // Exact: "服务端信息" in the first two, "服务信息" in the others.
    {Op::ServiceInfo, F::Unbound, ERV_URL_EMPTY_ERROR, "获取服务端信息失败，未初始化服务地址!"},
    {Op::ServiceInfo, F::BadArguments, ERV_PARAM_ERROR, "获取服务端信息失败，参数无效!"},
    {Op::ServiceInfo, F::Timeout, ERV_TIMEOUT_ERROR, "获取服务信息失败，连接超时!"},
    {Op::ServiceInfo, F::Failed, 0, "获取服务信息失败"},
    // Exact, though it names the channel query.
    {Op::ServiceInfo, F::TooSmall, ERV_PARAM_SIZE_ERROR, "获取频道失败，内存地址太小(%1<=%2)!"},

    {Op::Channels, F::Unbound, ERV_URL_EMPTY_ERROR, "获取频道失败，未初始化服务地址!"},
    {Op::Channels, F::SeridEmpty, ERV_PARAM_ERROR, "获取频道失败，传入服务id为空!"},
    {Op::Channels, F::BufferUnder16, ERV_PARAM_SIZE_ERROR, "获取频道失败，内存地址小于16!"},
    {Op::Channels, F::Timeout, ERV_TIMEOUT_ERROR, "获取频道失败，连接超时!"},
    {Op::Channels, F::Failed, 0, "获取频道失败"},
    {Op::Channels, F::TooSmall, ERV_PARAM_SIZE_ERROR, "获取频道失败，内存地址太小(%1<=%2)!"},

    {Op::DatabaseInfo, F::Unbound, ERV_URL_EMPTY_ERROR, "获取数据库信息失败，未初始化服务地址!"},
    {Op::DatabaseInfo, F::BufferUnder16, ERV_PARAM_SIZE_ERROR, "获取数据库信息失败，内存地址小于16!"},
    {Op::DatabaseInfo, F::Timeout, ERV_TIMEOUT_ERROR, "获取数据库信息失败，连接超时!"},
    {Op::DatabaseInfo, F::Failed, 0, "获取数据库信息失败"},
    {Op::DatabaseInfo, F::TooSmall, ERV_PARAM_SIZE_ERROR, "获取数据库信息失败，内存地址太小(%1<=%2)!"},

    {Op::Login, F::Unbound, ERV_URL_EMPTY_ERROR, "登录失败，未初始化服务地址!"},
    {Op::Login, F::SeridEmpty, ERV_PARAM_ERROR, "登录失败，传入服务id为空!"},
    {Op::Login, F::ClientTypeEmpty, ERV_PARAM_ERROR, "登录失败，传入客户端类型为空!"},
    {Op::Login, F::BufferUnder16, ERV_PARAM_SIZE_ERROR, "登录失败，内存地址小于16!"},
    {Op::Login, F::Timeout, ERV_TIMEOUT_ERROR, "登录失败，连接超时!"},
    {Op::Login, F::Failed, 0, "登录失败"},
    // Exact: full-width "！" in the JSON texts, "!" in the others.
    {Op::Login, F::ParseError, ERV_JSON_ERROR, "登录失败，解析json文件错误！"},
    {Op::Login, F::NotObject, ERV_JSON_OBJECT_ERROR, "登录失败，解析json对象错误！"},
    {Op::Login, F::NoCode, ERV_JSON_NOCODE_ERROR, "登录失败，解析json文件错误！返回没有code字段"},
    // Exact: "登陆", not "登录".
    {Op::Login, F::TooSmall, ERV_PARAM_SIZE_ERROR, "登陆失败，内存地址太小(%1<=%2)!"},

    {Op::Call, F::Unbound, ERV_URL_EMPTY_ERROR, "服务调用失败，未初始化服务地址!"},
    {Op::Call, F::Timeout, ERV_TIMEOUT_ERROR, "服务调用失败，连接超时!"},
    {Op::Call, F::Failed, 0, "服务调用失败"},
    {Op::Call, F::ParseError, ERV_JSON_ERROR, "解析json文件错误！"},
    {Op::Call, F::NotObject, ERV_JSON_OBJECT_ERROR, "解析json对象错误！"},
    {Op::Call, F::NoCode, ERV_JSON_NOCODE_ERROR, "解析json文件错误！返回没有code字段"},
    {Op::Call, F::TooSmall, ERV_PARAM_SIZE_ERROR, "服务调用失败，缓存太小!"},
};

// The argument checks of each operation, in the order they run: which failure a call with
// several bad arguments records is part of its contract.
const std::map<Op, std::vector<F>>& Rules()
{
    // Built on the first call and kept, so the references ArgumentChecks hands out stay valid. The
    // order differs between operations: with no service address and an empty id, DatabaseInfo
    // meets SeridEmpty first, while Login and Channels meet Unbound first.
    static const std::map<Op, std::vector<F>> rules = {
        {Op::Init, {}},
        {Op::ServiceList, {F::Unbound, F::BufferUnder16}},
        {Op::ServiceInfo, {F::Unbound, F::BadArguments, F::SeridInvalid, F::TokenChars}},
        {Op::Channels, {F::Unbound, F::SeridEmpty, F::BufferUnder16, F::SeridInvalid}},
        {Op::DatabaseInfo,
         {F::SeridEmpty, F::TokenEmpty, F::Unbound, F::BufferUnder16, F::SeridInvalid, F::TokenChars}},
        {Op::Login,
         {F::Unbound, F::SeridEmpty, F::ClientTypeEmpty, F::BufferUnder16, F::SeridInvalid,
          F::ClientTypeInvalid}},
        {Op::Call,
         {F::SeridEmpty, F::ClientTypeEmpty, F::TokenEmpty, F::BufferUnder16, F::Unbound, F::TokenChars,
          F::SeridInvalid, F::ClientTypeInvalid}},
    };
    return rules;
}

// Exact match without the fallback to Any, which lets RowsOf tell an own row from a shared one.
// The scan stops at the first hit, so of two rows with the same pair the later one would not be
// found here.
const ServiceFailures::stRow* OwnRow(Op op, F fault)
{
    for (const ServiceFailures::stRow& row : kRows)
    {
        if (row.op == op && row.fault == fault)
            return &row;
    }
    return nullptr;
}
} // namespace

const ServiceFailures::stRow* ServiceFailures::Find(Operation op, Fault fault)
{
    const stRow* row = OwnRow(op, fault);
    // Login with SeridEmpty finds its own row; Login with SeridInvalid has none and gets the
    // shared "传入服务id非法!"; Init with Unbound has neither and yields null.
    return row ? row : OwnRow(Any, fault);
}

QString ServiceFailures::Text(Operation op, Fault fault)
{
    const stRow* row = Find(op, fault);
    // The literals are decoded as UTF-8, so the compiler must keep them in that encoding.
    return row ? QString::fromUtf8(row->pszText) : QString();
}

int ServiceFailures::Record(Operation op, Fault fault)
{
    const stRow* row = Find(op, fault);
    // A pair without a row is still recorded, with ERV_FAIL and an empty text. A Failed row would
    // pass its 0 on as the code.
    return LastError::SetErrorInfo(Text(op, fault), row ? row->nCode : ERV_FAIL, QString(), 200);
}

int ServiceFailures::RecordTooSmall(Operation op, int nSize, qint64 nLength)
{
    // With sizes 16 and 20, "(%1<=%2)" becomes "(16<=20)"; the text of Call has no placeholders
    // and stays as it is.
    QString strText = Text(op, TooSmall);
    // Only the texts with placeholders show the sizes.
    if (strText.contains(QLatin1String("%1")))
        strText = strText.arg(QString::number(nSize), QString::number(nLength));
    // The code is fixed here and not taken from a row, so Init, which has no TooSmall row, would
    // still record the size error, with an empty text.
    return LastError::SetErrorInfo(strText, ERV_PARAM_SIZE_ERROR, QString(), 200);
}

const std::vector<ServiceFailures::Fault>& ServiceFailures::ArgumentChecks(Operation op)
{
    // Static because a reference to it is returned. Any has no entry in Rules() and ends up here.
    static const std::vector<Fault> none;
    const auto it = Rules().find(op);
    return it == Rules().end() ? none : it->second;
}

std::vector<ServiceFailures::stRow> ServiceFailures::RowsOf(Operation op)
{
    std::vector<stRow> rows;
    for (const stRow& row : kRows)
    {
        if (row.op == op)
            rows.push_back(row);
    }
    // Shared rows follow the own ones in check order. Login has ten own rows and gains
    // SeridInvalid and ClientTypeInvalid, twelve in all.
    for (const Fault fault : ArgumentChecks(op))
    {
        // The dereference relies on each check without an own row having one under Any.
        if (!OwnRow(op, fault))
            rows.push_back(*OwnRow(Any, fault));
    }
    return rows;
}
