// The app library's sources are added beside this file.
