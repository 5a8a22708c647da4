// The one copy of the singleton's code for GenerateUtils, exported with the
// class (its header declares the instantiation extern for every other user).
#include <QelGenAI/GenerateUtils.h>

template class QelUtils::Singleton<AITools::GenerateUtils, 0>;
