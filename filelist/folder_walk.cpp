#include "filelist/folder_walk.h"
