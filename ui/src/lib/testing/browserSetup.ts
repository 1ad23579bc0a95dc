// Runs before each browser test file. The files of one run share a browser context one after another,
// and which file follows which changes from run to run: a file starts with none of the tables' remembered
// state (sort, columns, saved views) that an earlier one left in local storage.
localStorage.clear();
