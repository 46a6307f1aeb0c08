#!/usr/bin/perl
# Writes a small Excel 97 workbook with an independent writer
# (Spreadsheet::WriteExcel) for the tests of our reader: numbers that are
# whole and not, formulas with the results stored beside them, a date in a
# number format of the workbook's own, a sheet named outside Windows-1252
# and a first row holding a cell of more than 64 characters; or, named
# after the file, one of the workbooks below.
use strict;
use warnings;
use utf8;
use Spreadsheet::WriteExcel;

my $book = Spreadsheet::WriteExcel->new($ARGV[0]) or die "cannot write $ARGV[0]\n";
my $day = $book->add_format(num_format => 'yyyy-mm-dd');

# "1904": a workbook in the 1904 date system, a date and a formula whose
# stored result is the next day. "full": a sheet of the most rows a sheet
# holds, and a range of cells merged on another.
my $mode = $ARGV[1] // '';
if ($mode eq '1904') {
    $book->set_1904();
    my $s = $book->add_worksheet('Dates');
    $s->write_row(0, 0, ['Name', 'Day', 'Next']);
    $s->write_string(1, 0, 'a');
    $s->write_date_time(1, 1, '2023-12-25T', $day);
    $s->write_formula(1, 2, '=B2+1', $day, 43824);  # 2023-12-26 counted from 1904
    $book->close() or die "cannot close $ARGV[0]\n";
    exit 0;
}
# "codes": a sheet "Codes" whose column "Code" holds numbers alone and
# whose column "At" holds times of day in a format of the workbook's own.
if ($mode eq 'codes') {
    my $s = $book->add_worksheet('Codes');
    my $time = $book->add_format(num_format => 'hh:mm');
    $s->write_row(0, 0, ['Code', 'At']);
    $s->write_number(1, 0, 12);
    $s->write_number(1, 1, 0.375, $time);  # 09:00
    $s->write_number(2, 0, 34);
    $s->write_number(2, 1, 0.5, $time);    # 12:00
    $book->close() or die "cannot close $ARGV[0]\n";
    exit 0;
}
# "formats": a sheet "Formats" whose columns hold times shown "hh:mm",
# amounts "0.00", days "dd/mm/yyyy" and times with their day in the
# built-in "m/d/yy h:mm", beside a column of texts.
if ($mode eq 'formats') {
    my $s = $book->add_worksheet('Formats');
    my $time = $book->add_format(num_format => 'hh:mm');
    my $amount = $book->add_format(num_format => '0.00');
    my $date = $book->add_format(num_format => 'dd/mm/yyyy');
    my $stamp = $book->add_format(num_format => 22);
    $s->write_row(0, 0, ['Name', 'At', 'Amount', 'Day', 'Stamp']);
    $s->write_string(1, 0, 'a');
    $s->write_number(1, 1, 0.375, $time);      # 09:00
    $s->write_number(1, 2, 12.5, $amount);
    $s->write_number(1, 3, 45285, $date);      # 2023-12-25
    $s->write_number(1, 4, 45285.5, $stamp);   # 2023-12-25 12:00
    $book->close() or die "cannot close $ARGV[0]\n";
    exit 0;
}
if ($mode eq 'full') {
    my $o = $book->add_worksheet('Other');
    $o->merge_range('A1:C1', 'Heading', $book->add_format(align => 'center'));
    $o->write_string(1, 0, 'kept');
    my $s = $book->add_worksheet('Full');
    $s->write_string(0, 0, 'N');
    $s->write_number($_, 0, $_) for 1 .. 65535;
    $book->close() or die "cannot close $ARGV[0]\n";
    exit 0;
}

my $s = $book->add_worksheet('Stock');
$s->write_row(0, 0, ['Code', 'Count', 'Price', 'Total', 'Label', 'Day', 'Ok']);
$s->write_string(1, 0, 'A1');
$s->write_number(1, 1, 160);
$s->write_number(1, 2, 10);
$s->write_formula(1, 3, '=B2*C2', undef, 1600);
$s->write_formula(1, 4, '=A2&"-x"', undef, 'A1-x');
$s->write_date_time(1, 5, '2018-01-02T', $day);
$s->write_formula(1, 6, '=B2>0', undef, 'TRUE');
$s->write_string(2, 0, 'B2');
$s->write_number(2, 1, -100);
$s->write_number(2, 2, 0.1);
$s->write_formula(2, 3, '=B3*C3', undef, -10);
$s->write_formula(2, 4, '=A3&"-x"', undef, 'B2-x');
$s->write_date_time(2, 5, '1999-12-31T', $day);
$s->write_formula(2, 6, '=B3>0', undef, 'FALSE');
$s->write_string(3, 0, 'C3');
$s->write_number(3, 1, 0.00001);
$s->write_number(3, 2, 1234567.25);
$s->write_formula(3, 3, '=B4*C4', undef, 12.3456725);
$s->write_formula(3, 4, '=1/0', undef, '#DIV/0!');

my $c = $book->add_worksheet('Лист1');
$c->write_string(0, 0, 'Имя');
$c->write_string(1, 0, 'Café');

my $l = $book->add_worksheet('Long');
$l->write_string(0, 0, 'N' x 70);
$l->write_string(0, 1, 'Short');
$l->write_string(1, 0, 'x');
$l->write_number(1, 1, 10);

$book->close() or die "cannot close $ARGV[0]\n";
