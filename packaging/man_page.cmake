# One man page from one document of docs/: the document's title gives way
# to NAME, its sections follow as they are, and pandoc writes the roff.
# cmake -DPANDOC= -DDOC= -DNAME= -DSECTION= -DSUMMARY= -DSEE_ALSO= -DVERSION=
#       -DFILTER= -DOUT= -P man_page.cmake
file(READ ${DOC} text)
# The first line is the document's title; NAME says it for whatis.
string(REGEX REPLACE "^#[^\n]*\n" "" text "${text}")
set(page "## NAME\n\n${NAME} - ${SUMMARY}\n\n## DESCRIPTION\n\n${text}\n## SEE ALSO\n\n${SEE_ALSO}\n")
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUT}.md "${page}")
string(TOUPPER ${NAME} title)
execute_process(
  COMMAND ${PANDOC} --from=gfm --to=man --standalone --shift-heading-level-by=-1
          --lua-filter=${FILTER} --metadata=title:${title} --metadata=section:${SECTION}
          "--metadata=header:KD5510" "--metadata=footer:kd5510 ${VERSION}"
          --output=${OUT} ${OUT}.md
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "pandoc could not make ${OUT} from ${DOC}")
endif()
file(REMOVE ${OUT}.md)
# Installed man pages are compressed, without a name or time in the header.
execute_process(COMMAND gzip -9nkf ${OUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip could not compress ${OUT}")
endif()
