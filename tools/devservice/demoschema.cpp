/*
 * Creates the demo tables and rows by running one fixed SQL script in a single transaction.
 * Database::Open calls Seed when the schema is empty, after it has switched foreign keys on, so
 * the script fills customers and products before the orders that refer to them.
 */
#include "demoschema.h"

namespace devservice
{
namespace
{
// Fixed text of our own; no outside input ever reaches it.
const char* const kSchema = R"SQL(
CREATE TABLE customers (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    city TEXT NOT NULL,
    phone TEXT UNIQUE,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE products (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    price REAL NOT NULL CHECK (price >= 0)
);
CREATE TABLE orders (
    id INTEGER PRIMARY KEY,
    customer_id INTEGER NOT NULL REFERENCES customers(id),
    product_id INTEGER NOT NULL REFERENCES products(id),
    quantity INTEGER NOT NULL CHECK (quantity > 0),
    ordered_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE procedures (
    name TEXT PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('Select', 'Insert', 'Update', 'Delete')),
    sql TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT ''
);

INSERT INTO customers (id, name, city, phone, created_at) VALUES
    (1, '张三', '北京', '13800000001', '2024-01-15 09:30:00'),
    (2, '李四', '上海', '13800000002', '2024-02-03 14:05:00'),
    (3, '王五', '北京', '13800000003', '2024-03-21 11:45:00'),
    (4, '赵六', '广州', NULL, '2024-04-08 16:20:00'),
    (5, 'Alice Chen', '深圳', '13800000005', '2024-05-30 10:00:00');
INSERT INTO products (id, name, price) VALUES
    (1, '笔记本电脑', 5999.0),
    (2, '机械键盘', 399.0),
    (3, '显示器', 1299.5);
INSERT INTO orders (id, customer_id, product_id, quantity, ordered_at) VALUES
    (1, 1, 1, 1, '2024-06-01 09:00:00'),
    (2, 1, 2, 2, '2024-06-02 10:30:00'),
    (3, 2, 3, 1, '2024-06-05 15:10:00'),
    (4, 3, 2, 1, '2024-06-09 08:45:00');
INSERT INTO procedures (name, kind, sql, description) VALUES
    ('customers_by_city', 'Select',
     'SELECT id, name, city, phone FROM customers WHERE city = ?1 ORDER BY id',
     '按城市查询客户：参数 [城市]'),
    ('orders_of_customer', 'Select',
     'SELECT o.id, p.name AS product, o.quantity, p.price * o.quantity AS total FROM orders o JOIN products p ON p.id = o.product_id WHERE o.customer_id = ?1 ORDER BY o.id',
     '查询客户的订单：参数 [客户编号]'),
    ('add_customer', 'Insert',
     'INSERT INTO customers (name, city, phone) VALUES (?1, ?2, ?3)',
     '新增客户：参数 [姓名, 城市, 电话]'),
    ('rename_customer', 'Update',
     'UPDATE customers SET name = ?2 WHERE id = ?1',
     '修改客户姓名：参数 [客户编号, 新姓名]');
)SQL";
} // namespace

// Needs an empty database and no open transaction: the CREATE statements have no IF NOT EXISTS, so
// a second run would fail at customers and be rolled back.
bool DemoSchema::Seed(sqlite3* pDb, std::string& strError)
{
    char* pszError = nullptr;
    // sqlite3_exec stops at the first error, so the COMMIT at the end is reached only when
    // everything before it worked.
    const std::string strScript = std::string("BEGIN;") + kSchema + "COMMIT;";
    if (sqlite3_exec(pDb, strScript.c_str(), nullptr, nullptr, &pszError) == SQLITE_OK)
        return true;
    // Copied before the next line frees the buffer. SQLite may leave pszError null, and
    // sqlite3_free accepts that.
    strError = pszError ? pszError : sqlite3_errmsg(pDb);
    sqlite3_free(pszError);
    // Autocommit is off while the script's transaction is still open; if SQLite has already ended
    // it, a ROLLBACK would itself be an error.
    if (!sqlite3_get_autocommit(pDb))
        sqlite3_exec(pDb, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}
} // namespace devservice
