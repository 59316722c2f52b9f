#include "results/results_table.h"
