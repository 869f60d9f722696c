// Creates the plant schema in the database CONNINFO names, as `vur-plant init-db` does, for the Windows suite,
// whose build has no vur-plant: the suite's server is made ready by the schema's own code, over the same
// libpq and OpenSSL as the monitor's. Prints what it did (the password masked); exit code 0, or 1 with why.
//
//   vur_test_plant_init_db CONNINFO

#include "src-plant/conninfo_mask.h"
#include "src-plant/pg_connection.h"
#include "src-plant/plant_schema.h"

#include <exception>
#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: vur_test_plant_init_db CONNINFO\n";
        return 2;
    }
    try
    {
        pg::Connection db;
        db.open (argv[1]);
        std::cout << plant_schema::create_or_upgrade (db) << " (" << conninfo::mask (argv[1]) << ")\n";
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "vur_test_plant_init_db: " << e.what() << "\n";
        return 1;
    }
}
