// keeps the library non-empty while the folder has no source
