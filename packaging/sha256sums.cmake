# Run by CPack after it has laid out a package's files and before it packs
# them: writes SHA256SUMS at the package's top, the SHA-256 of every file
# it holds, sorted by path, in the format `sha256sum -c SHA256SUMS` checks.
set(root ${CPACK_TEMPORARY_DIRECTORY})
file(GLOB_RECURSE files RELATIVE ${root} LIST_DIRECTORIES false ${root}/*)
list(REMOVE_ITEM files SHA256SUMS)
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
  file(SHA256 ${root}/${file} sum)
  string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE ${root}/SHA256SUMS "${sums}")
