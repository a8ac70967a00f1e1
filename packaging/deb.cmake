# The Debian package pakview_VERSION_ARCH.deb, made by CPack from the install rules
# (scripts/package). Included when PAKVIEW_PACKAGE is on.

# The package carries both programs' man pages; a missing one is an error, not a smaller package.
foreach(page pakview.1 pakview-export.1)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/man/${page})
        message(FATAL_ERROR "man/${page} is missing: the Debian package needs the man pages of "
                            "both programs")
    endif()
endforeach()

set(PAKVIEW_MAINTAINER "pakview developers <maintainers@users.noreply.c-seed-f75241f7.example>")
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})

install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${doc_dir})

# The changelog's date is the sources' (SOURCE_DATE_EPOCH, which scripts/package sets from the last
# commit), so that the same sources give the same package.
string(TIMESTAMP PAKVIEW_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog
               @ONLY)
execute_process(COMMAND ${PAKVIEW_GZIP} -9 -n -c ${CMAKE_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip of the changelog failed: ${status}")
endif()
# A native package (its version has no Debian revision) names its changelog changelog.gz.
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${doc_dir})

# Stripped as Debian strips programs, the compiler's notes included.
foreach(program pakview pakview-export)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
        --remove-section=.note --strip-unneeded
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
        COMMAND_ERROR_IS_FATAL ANY)")
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "pakview developers")
set(CPACK_PACKAGE_CONTACT ${PAKVIEW_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PAKVIEW_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps; unzip unpacks ZIP packets, the usual kind.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unzip")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "arj, lhasa, arc | nomarch, unar")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert QWK offline mail packets into text")
# CPack puts the summary above this as the Description's first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
QWK is the format in which a BBS mail door sends a user's new mail to be
read offline: an archive holding CONTROL.DAT, MESSAGES.DAT and an index
for each conference.

pakview turns a packet into one plain-text report, MESSAGES.TXT, in the
classic layout: a summary of the packet, then every message with its
conference, number, sender, addressee, subject, date and text.

pakview-export writes every message of one packet or of many, whole and
in UTF-8, as text, JSON Lines, mbox, an SQLite database or an HTML
archive.

Both unpack packets with the archivers of Debian: unzip for ZIP packets,
and arj, lhasa, arc or nomarch, and unar for ARJ, LHA, ARC and ZOO ones.]=])

include(CPack)
