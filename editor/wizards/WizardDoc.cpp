/*
 * Defines the one runtime class record that IsKindOf needs to recognise CWizardDoc.
 */
#include "WizardDoc.h"

IMPLEMENT_DYNAMIC(CWizardDoc, CDocument)
