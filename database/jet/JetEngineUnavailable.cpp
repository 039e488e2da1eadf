// The Jet engine of a build without libmdb.
#include "database/DatabaseError.h"
#include "database/jet/JetEngine.h"

namespace quorvane {

std::unique_ptr<Engine> OpenJetEngine(const std::string& path) {
  throw DatabaseError("Cannot read Jet database " + path +
                          ": this build of Quorvane reads no Jet databases (it was built without libmdb, "
                          "Debian's mdbtools-dev)",
                      0);
}

}  // namespace quorvane
