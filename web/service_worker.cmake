# Writes the service worker: TEMPLATE with the site's files and the name of
# its cache filled in. The name is VERSION and a hash of every file's
# contents, so that any change to the site gives a new cache and an
# unchanged site the same one.
#
#   cmake -DVERSION=... -DFILE_LIST=site_files.txt -DTEMPLATE=sw.js.in
#         -DOUTPUT=sw.js -P service_worker.cmake

file(STRINGS ${FILE_LIST} entries)
set(hashes "")
set(SITE_PATHS "'./'")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "=.*" "" site_path "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" source "${entry}")
  file(SHA256 ${source} hash)
  string(APPEND hashes "${hash} ${site_path}\n")
  string(APPEND SITE_PATHS ", '${site_path}'")
endforeach()
string(SHA256 site_hash "${hashes}")
string(SUBSTRING ${site_hash} 0 16 site_hash)
set(CACHE_VERSION "${VERSION}-${site_hash}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
