#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/handle.hpp"
#include "result.hpp"
#include "vault/database.hpp"

namespace hk::vault {

// The connection's current error message.
std::string db_error(sqlite3* db);

// A prepared statement, finalised on destruction. A parameter that cannot be bound (an index out
// of range, a text too long) makes the next step fail with SQLite's text for the cause.
class Statement {
  public:
    static Result<Statement> prepare(Connection& conn, std::string_view sql);

    Statement(Statement&& other) noexcept = default;
    Statement& operator=(Statement&&) = delete;

    void bind_int(int index, std::int64_t value);
    // Binds a copy of `value`.
    void bind_text(int index, std::string_view value);
    // Binds `value` without a copy, for large texts: it must stay unchanged until the statement's
    // next step, which is why a temporary cannot be bound this way.
    void bind_text_no_copy(int index, const std::string& value);
    void bind_text_no_copy(int index, std::string&& value) = delete;
    void bind_null(int index);
    void bind_optional_text(int index, const std::optional<std::string>& value);
    // Binds an integer, an optional text or (a copy of) a text, by the type of `value`.
    template <class T>
    void bind(int index, const T& value) {
        if constexpr (std::is_integral_v<T>) {
            bind_int(index, value);
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            bind_optional_text(index, value);
        } else {
            bind_text(index, std::string_view(value));
        }
    }

    // true for a row, false when the statement is done.
    Result<bool> step();
    // Steps a statement that returns no rows; returns the number of changed rows.
    Result<std::int64_t> run();
    // Makes the statement ready to run again with new parameters; forgets a failed binding.
    void reset();

    std::int64_t column_int(int index);
    Result<std::string> column_text(int index);
    Result<std::optional<std::string>> column_optional_text(int index);
    // The column's text without a copy or a UTF-8 check, valid until the next step; for text that
    // a parser checks anyway.
    Result<std::string_view> column_unchecked_text(int index);
    // Whether a text-or-NULL column holds text; any other value is an error.
    Result<bool> column_has_text(int index);

  private:
    using Prepared = platform::Handle<sqlite3_stmt, sqlite3_finalize>;
    Statement(sqlite3* db, Prepared stmt) : db_(db), stmt_(std::move(stmt)) {}
    Result<std::string_view> text_view(int index);
    void check_bound(int result);

    sqlite3* db_;
    Prepared stmt_;
    std::optional<std::string> bind_error_;  // the first binding that failed since the last reset
};

// Prepares `sql`, binds `parameters` to ?1, ?2, ... in order and runs it, for a statement that
// returns no rows; the number of changed rows.
template <class... Parameters>
Result<std::int64_t> run_sql(Connection& conn, std::string_view sql,
                             const Parameters&... parameters) {
    auto statement = Statement::prepare(conn, sql);
    if (!statement) return error_of(statement);
    int index = 0;
    (statement->bind(++index, parameters), ...);
    return statement->run();
}

// Runs SQL without parameters or rows ("BEGIN DEFERRED", "COMMIT", ...).
Result<void> exec(Connection& conn, const char* sql);

// A transaction, rolled back when it ends without commit(): every early return of a failed step
// leaves the file as it was.
class Transaction {
  public:
    static Result<Transaction> begin(Connection& conn);
    // One that takes the file's write lock at once (waiting as long as the busy timeout allows),
    // so that what it reads stays as it is for every connection, other processes' too, until it
    // ends.
    static Result<Transaction> begin_immediate(Connection& conn);
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    // Commits; on failure the transaction is rolled back.
    Result<void> commit();

  private:
    explicit Transaction(Connection& conn) : conn_(&conn) {}
    static Result<Transaction> begin_with(Connection& conn, const char* sql);
    Connection* conn_;  // null once committed or moved from
};

}  // namespace hk::vault
