#ifndef QUILLON_DEVSERVICE_DEMOSCHEMA_H
#define QUILLON_DEVSERVICE_DEMOSCHEMA_H

#include <sqlite3.h>

#include <string>

namespace devservice
{
// The small demo database a fresh service starts with: customers, products, orders and
// the table of named statements that the Procedure endpoint runs.
class DemoSchema
{
public:
    // Creates and fills the tables in one transaction; false with SQLite's text in strError.
    static bool Seed(sqlite3* pDb, std::string& strError);
};
} // namespace devservice

#endif
