# Run by CPack once the .deb is made (CPACK_POST_BUILD_SCRIPTS). CPack gives the .deb's ar members
# the modes of the files it wrote them from, which follow the builder's umask; they are set to
# 0644, as dpkg-deb writes them, so that the package does not depend on the umask. The headers are
# fixed-width ASCII, rewritten in place (perl is part of every Debian system).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND perl -e [=[
    my ($magic, $header);
    open(my $f, '+<:raw', $ARGV[0]) or die "$ARGV[0]: $!\n";
    read($f, $magic, 8) == 8 && $magic eq "!<arch>\n" or die "$ARGV[0]: not an ar archive\n";
    my $at = 8;
    while (read($f, $header, 60) == 60) {
      my $size = substr($header, 48, 10) + 0;
      seek($f, $at + 40, 0) && print $f "100644  " or die "$ARGV[0]: $!\n";
      $at += 60 + $size + $size % 2;
      seek($f, $at, 0) or die "$ARGV[0]: $!\n";
    }
    close($f) or die "$ARGV[0]: $!\n";
  ]=] ${package} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Could not set the member modes of ${package}")
  endif()
endforeach()
