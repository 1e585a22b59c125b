// brevix train: fits a router state to corpus files.
#pragma once

#include <string>
#include <vector>

namespace brevix::cli {

// The arguments after "train"; returns the exit status.
int run_train(const std::vector<std::string>& args);

}  // namespace brevix::cli
