#pragma once

// The one place that knows the plant database's schema: what each version holds, how it is created and upgraded
// in one transaction, the roles that go with it, how a forwarder hands over a batch of boards, and how old
// months are dropped.
//
// Version 1: plant_schema (the version and the database's own id), stations (one per board history file),
// devices (per station and settings prefix), boards (partitioned by month of the station's board time).
// Version 2: board_days (each day's boards of a station, device, kiln, run and package as counts and sums,
// kept by plant_receive), each device's newest board, each station's clock, the wet and dry limits of the
// sums, and an index of a charge's boards in time order.

#include "src-plant/pg_connection.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace plant_schema
{
constexpr int current_version = 2;

// Why a database cannot be used as a plant database, as one line.
struct SchemaError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct Info
{
    int version = 0;         // 0: no plant schema in this database yet
    std::string database_id; // a UUID made when the schema was created: the forwarders' name for the database
};

// Throws pg::Error.
Info read_info (pg::Connection& db);

// The line for a database of another version than this program's.
std::string other_version_text (int version);

// Creates the schema in a database without one, or upgrades an older one, in one transaction; a current one is
// left as it is. Throws SchemaError for a newer version, pg::Error for the rest. Returns what it did, as one
// line. `up_to` makes an older version, for the tests of an upgrade.
std::string create_or_upgrade (pg::Connection& db, int up_to = current_version);

// The SQL an administrator runs once to make the roles: stations that may only hand over boards, readers
// that may only read.
std::string role_sql();

// One batch of boards for plant_receive(): the values as PostgreSQL array texts.
struct Batch
{
    std::string history_uuid;
    std::string station_name;
    long long dropped = 0; // boards the station dropped since it last told
    long long up_to = 0;   // the highest local id the station has dealt with, boards or set aside
    std::vector<long long> ids;
    std::vector<long long> times_ms;
    std::vector<std::string> prefixes;
    std::vector<std::string> devices;
    std::vector<int> kilns;
    std::vector<int> runs;
    std::vector<int> packages;
    std::vector<double> values;
    std::vector<double> readings1;
    std::vector<double> readings2;
};

struct Received
{
    long long acknowledged = 0; // the station's acknowledged id after the call, never lower than before
    long long inserted = 0;     // rows new to the server (the rest it held already)
};

// Hands the batch over in one statement: registers the station, adds its devices and the months the boards
// need, inserts the boards ignoring repeats, and raises the acknowledged id. The caller owns the transaction.
// Throws pg::Error.
Received receive (pg::Connection& db, const Batch& batch);

// Drops the monthly partitions whose month ended `keep_months` months or more before this month started
// (server time, UTC). Returns their names. Throws SchemaError, pg::Error.
std::vector<std::string> prune (pg::Connection& db, int keep_months);
} // namespace plant_schema
