/*
 * Reports the folder in which CommandExchange creates downloaded files.
 */
#include <QelWebService/KelvoCommand.h>

#include "DownloadFolder.h"

namespace QelWebService {

QelString CWebServiceFiles::GetDownloadFolder() { return DownloadFolder::Instance().GetPath(); }

}  // namespace QelWebService
