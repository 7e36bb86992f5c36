#pragma once
// The engine's data folder: made when missing (private to the user) and given the stock files
// the engine starts from. A stock file is copied only when the folder has no file of that name,
// never over an existing copy, so the engine's own changes survive every start.
//
// Called on the main thread before the engine starts.

#include <string>
#include <vector>

namespace Skylet {

// The files a data folder is seeded with, in copy order.
std::vector<std::string> const& StockFileNames();

struct DataFolderResult {
    bool ok = false;
    std::string path;                  // the folder, ending in "/"
    std::vector<std::string> copied;   // stock files copied this time
    std::string error;                 // a sentence naming the folder or file when !ok
};

// Makes `dir` (and its parents) when missing and copies each stock file of `stockDir` that
// exists there and is missing in `dir`. An empty `stockDir` copies nothing.
DataFolderResult PrepareDataFolder(std::string const& dir, std::string const& stockDir);

// Puts the stock copy of `name` over the one in `dir` (ending in "/"), atomically: for a file
// the engine found damaged and started afresh. False (with a sentence in `error`) when there
// is no stock copy or it cannot be placed.
bool ReplaceWithStockFile(std::string const& dir, std::string const& stockDir, std::string const& name,
                          std::string& error);

}  // namespace Skylet
