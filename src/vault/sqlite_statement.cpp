/*
 * Wraps SQLite prepared statements and transactions behind Result-returning calls. A statement is
 * prepared, bound, stepped and then reset before it is bound again. A failed binding is recorded
 * and reported by the next step, not at the bind call. Column readers check the stored type before
 * reading text, and optionally check UTF-8. exec runs SQL that takes no parameters. Transaction
 * rolls back in its destructor unless commit has already cleared its connection.
 */
#include "vault/sqlite_statement.hpp"

#include <utility>

#include "codec/utf8.hpp"
#include "result.hpp"

namespace hk::vault {
namespace {

// Names a column's storage type for error messages.
const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "an integer";
        case SQLITE_FLOAT:
            return "a real number";
        case SQLITE_BLOB:
            return "a blob";
        case SQLITE_NULL:
            return "NULL";
        default:
            return "text";
    }
}

}  // namespace

std::string db_error(sqlite3* db) {
    return sqlite3_errmsg(db);
}

Result<Statement> Statement::prepare(Connection& conn, std::string_view sql) {
    sqlite3* db = conn.get();
    sqlite3_stmt* raw = nullptr;
    // The length is passed explicitly, so the view does not need to end in a null character.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    // The handle is wrapped before rc is checked, so whatever SQLite returned is finalised on the
    // failure path too.
    Prepared stmt(raw);
    if (rc != SQLITE_OK) return fail(db_error(db));
    return Statement(db, std::move(stmt));
}

void Statement::check_bound(int result) {
    // Only the first failure since the last reset is kept.
    if (result != SQLITE_OK && !bind_error_) bind_error_ = sqlite3_errstr(result);
}

void Statement::bind_int(int index, std::int64_t value) {
    check_bound(sqlite3_bind_int64(stmt_.get(), index, value));
}

void Statement::bind_text(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view may go away right after this call.
    check_bound(sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(),
                                    SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind_text_no_copy(int index, const std::string& value) {
    // SQLITE_STATIC makes SQLite keep only the pointer, so the string must stay unchanged until
    // the step.
    check_bound(sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_STATIC,
                                    SQLITE_UTF8));
}

void Statement::bind_null(int index) {
    check_bound(sqlite3_bind_null(stmt_.get(), index));
}

void Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
    if (value) {
        bind_text(index, *value);
    } else {
        bind_null(index);
    }
}

Result<bool> Statement::step() {
    // A recorded bind failure stops the step before SQLite runs the statement.
    if (bind_error_) return fail(*bind_error_);
    switch (sqlite3_step(stmt_.get())) {
        case SQLITE_ROW:
            return true;
        case SQLITE_DONE:
            return false;
        default:
            return fail(db_error(db_));
    }
}

Result<std::int64_t> Statement::run() {
    auto stepped = step();
    if (!stepped) return error_of(stepped);
    // This is the change count of the connection's last completed insert, update or delete.
    return sqlite3_changes64(db_);
}

void Statement::reset() {
    // reset comes before clear_bindings, and the recorded bind error is dropped so new bindings
    // start clean.
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
    bind_error_.reset();
}

std::int64_t Statement::column_int(int index) {
    // A NULL or non-integer column is converted by SQLite; NULL reads as 0.
    return sqlite3_column_int64(stmt_.get(), index);
}

Result<std::string_view> Statement::column_unchecked_text(int index) {
    // The type is checked first, so a number or blob is reported instead of being converted to
    // text.
    const int type = sqlite3_column_type(stmt_.get(), index);
    if (type != SQLITE_TEXT) {
        return fail("column " + std::to_string(index) + " (" +
                    sqlite3_column_name(stmt_.get(), index) + ") holds " + type_name(type) +
                    ", not text");
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), index));
    // A null pointer for a column that is typed as text is reported with the connection's error.
    if (text == nullptr) return fail(db_error(db_));
    // The byte count is read after the text pointer, so it matches the text's UTF-8 form.
    return std::string_view(text,
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), index)));
}

Result<std::string_view> Statement::text_view(int index) {
    auto view = column_unchecked_text(index);
    if (!view) return view;
    if (auto valid = codec::check_utf8(*view); !valid) return error_of(valid);
    return view;
}

Result<std::string> Statement::column_text(int index) {
    auto view = text_view(index);
    if (!view) return error_of(view);
    return std::string(*view);
}

Result<std::optional<std::string>> Statement::column_optional_text(int index) {
    // NULL is handled here, because text_view rejects every non-text type.
    if (sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL) return std::optional<std::string>();
    auto view = text_view(index);
    if (!view) return error_of(view);
    return std::optional<std::string>(std::string(*view));
}

Result<bool> Statement::column_has_text(int index) {
    // Any non-NULL value must be valid text, or the result is an error.
    if (sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL) return false;
    auto view = text_view(index);
    if (!view) return error_of(view);
    return true;
}

Result<void> exec(Connection& conn, const char* sql) {
    sqlite3* db = conn.get();
    char* raw_message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &raw_message);
    // The handle frees SQLite's message on every return path.
    platform::Handle<char, sqlite3_free> message(raw_message);
    // exec's own message is preferred; otherwise the connection's last error is used.
    if (rc != SQLITE_OK) return fail(message ? message.get() : db_error(db));
    return {};
}

namespace {

// Runs "ROLLBACK" when the connection is inside a transaction, ignoring its result.
void rollback_if_active(Connection& conn) {
    // An autocommit value of 0 means a transaction is open.
    if (sqlite3_get_autocommit(conn.get()) == 0) {
        sqlite3_exec(conn.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

}  // namespace

Result<Transaction> Transaction::begin(Connection& conn) {
    return begin_with(conn, "BEGIN DEFERRED");
}

Result<Transaction> Transaction::begin_immediate(Connection& conn) {
    return begin_with(conn, "BEGIN IMMEDIATE");
}

Result<Transaction> Transaction::begin_with(Connection& conn, const char* sql) {
    if (auto begun = exec(conn, sql); !begun) return error_of(begun);
    return Transaction(conn);
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() {
    if (conn_ != nullptr) rollback_if_active(*conn_);
}

Result<void> Transaction::commit() {
    // conn_ is cleared first, so the destructor never rolls back a committed transaction.
    Connection& conn = *std::exchange(conn_, nullptr);
    auto committed = exec(conn, "COMMIT");
    // A failed COMMIT may leave the transaction open.
    rollback_if_active(conn);
    // The COMMIT result is returned even after the rollback attempt.
    return committed;
}

}  // namespace hk::vault
