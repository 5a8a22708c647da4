// One service call on a worker thread while GIMP's progress bar, driven from
// the plug-in's main thread (the only one that may talk to GIMP), shows its
// phases.
#pragma once

#include <QelGenAI/AIToolsCommandResponse.h>

#include <functional>
#include <string>

namespace QelGimp {

class GenerationJob {
 public:
  using Work = std::function<AITools::AIToolsCommandResponse()>;

  // Runs `work` on a thread of its own and returns its result; an exception
  // of `work` is thrown here. `title` starts the progress texts.
  static AITools::AIToolsCommandResponse Run(const std::string& title, Work work);
};

}  // namespace QelGimp
