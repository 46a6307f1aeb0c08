/*
 * Passes each load or reload a freshly built converter, so the collection date set at that moment
 * applies.
 */
#include "baglabel/session.h"

bool BagLabelSession::openDataFiles()
{
    return VizOdaverur_OpenDataFiles(sortData, customers, settings.dataPath, ui);
}

bool BagLabelSession::loadBagFile(const std::string& path)
{
    return bagFile.load(path, converter(), ui);
}

bool BagLabelSession::reloadBagFile()
{
    return bagFile.reload(converter(), ui);
}
