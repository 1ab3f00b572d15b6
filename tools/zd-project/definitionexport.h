#pragma once

// The project's channels, tags and alarms as a definition file tree, as
// "zd-project export" writes them and "zd-project pack" puts them into the
// project archive.

#include <QString>

class ProjectDatabase;
struct FileDataTree;

// Fills the empty tree; false with a reason when the definitions cannot be
// read completely.
bool exportDefinitions(ProjectDatabase &db, FileDataTree *tree, QString *error);
